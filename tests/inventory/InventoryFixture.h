#pragma once

#include <gtest/gtest.h>

#include "inventory/AdapterInventory.h"
#include "tests/inventory/FakeIpHelper.h"

// Puts a fresh fake library behind the process-wide inventory for each test
// and gives the built-in loader back afterwards.
class InventoryFixture : public ::testing::Test {
protected:
    void SetUp() override { AdapterInventory::ResetForTesting(&fake); }
    void TearDown() override { AdapterInventory::ResetForTesting(nullptr); }

    FakeIpHelper fake;
    AdapterInventory inventory;
};
