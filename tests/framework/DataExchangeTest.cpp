/*
 * The tests cover how a dialog's edit fields become typed member values and back. Tables of inputs
 * check the conversions on their own first. The Exchange fixture then runs UpdateData on a live
 * TestDialog, where false copies members to controls and true copies controls to members. A
 * scripted dialog service records the message boxes, so a failing field can be checked by its
 * message, the focus and the members left untouched. Fields are taken in a fixed order and the
 * exchange ends at the first failure.
 */
#include <optional>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "framework/CDataExchange.h"
#include "framework/CWinApp.h"
#include "tests/framework/TestDialog.h"
#include "tests/support/ScriptedDialogService.h"
#include "tests/support/TestSupport.h"

// Conversions, one row per input.
struct IntCase {
    const char* text;
    // A long long holds both 4294967295 and -2147483648, so one row type serves the unsigned and
    // the signed table.
    std::optional<long long> value; // nullopt: the conversion fails
};

class UnsignedConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(UnsignedConversion, TakesTheLeadingNumber) {
    // The 7 is a marker: a failed conversion must leave the target as it was.
    uint32_t v = 7;
    const bool ok = CDataExchange::ParseUnsigned(GetParam().text, v);
    ASSERT_EQ(ok, GetParam().value.has_value());
    EXPECT_EQ(v, ok ? static_cast<uint32_t>(*GetParam().value) : 7u);
}

// Leading spaces and a plus sign are skipped and trailing text is ignored, so "123abc" gives 123.
// 4294967295 is the largest 32-bit value; one more fails, and -1 fails too instead of wrapping
// round to it.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnsignedConversion,
    ::testing::Values(IntCase{"20000", 20000}, IntCase{"123abc", 123}, IntCase{"  42", 42},
                      IntCase{"+9", 9}, IntCase{"0", 0}, IntCase{"4294967295", 4294967295LL},
                      IntCase{"4294967296", std::nullopt}, IntCase{"-1", std::nullopt},
                      IntCase{"", std::nullopt}, IntCase{"abc", std::nullopt},
                      IntCase{" x1", std::nullopt}),
    testsupport::named_by([](const IntCase& c) { return std::string(c.text); }));

class SignedConversion : public ::testing::TestWithParam<IntCase> {};

TEST_P(SignedConversion, TakesTheLeadingNumber) {
    int32_t v = 7;
    const bool ok = CDataExchange::ParseSigned(GetParam().text, v);
    ASSERT_EQ(ok, GetParam().value.has_value());
    EXPECT_EQ(v, ok ? static_cast<int32_t>(*GetParam().value) : 7);
}

// Both ends of the 32-bit range are accepted and 2147483648, one past the top, fails. A lone minus
// sign has no digits and fails as well.
INSTANTIATE_TEST_SUITE_P(
    Rows, SignedConversion,
    ::testing::Values(IntCase{"1024", 1024}, IntCase{"-12x", -12}, IntCase{"123abc", 123},
                      IntCase{"2147483647", 2147483647}, IntCase{"-2147483648", -2147483648LL},
                      IntCase{"2147483648", std::nullopt}, IntCase{"-", std::nullopt},
                      IntCase{"", std::nullopt}, IntCase{"k5", std::nullopt}),
    testsupport::named_by([](const IntCase& c) { return std::string(c.text); }));

struct FloatCase {
    const char* text;
    std::optional<float> value;
};

class FloatConversion : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatConversion, TakesTheLeadingNumber) {
    float v = 7;
    const bool ok = CDataExchange::ParseFloat(GetParam().text, v);
    ASSERT_EQ(ok, GetParam().value.has_value());
    if (ok) {
        EXPECT_FLOAT_EQ(v, *GetParam().value);
    }
}

// An exponent or a missing leading zero is fine, but "nan" and "inf" fail although the C library's
// own conversions accept them.
INSTANTIATE_TEST_SUITE_P(
    Rows, FloatConversion,
    ::testing::Values(FloatCase{"1", 1.0f}, FloatCase{"0.5s", 0.5f}, FloatCase{".25", 0.25f},
                      FloatCase{"1e-3", 0.001f}, FloatCase{" -2", -2.0f}, FloatCase{"0", 0.0f},
                      FloatCase{"abc", std::nullopt}, FloatCase{"nan", std::nullopt},
                      FloatCase{"inf", std::nullopt}, FloatCase{".", std::nullopt},
                      FloatCase{"", std::nullopt}),
    testsupport::named_by([](const FloatCase& c) { return std::string(c.text); }));

TEST(FloatFormat, AtMostSixSignificantDigits) {
    EXPECT_EQ(CDataExchange::FormatFloat(1.0), "1");
    // 0.001f is not exactly 0.001; six significant digits hide the difference.
    EXPECT_EQ(CDataExchange::FormatFloat(0.001f), "0.001");
    EXPECT_EQ(CDataExchange::FormatFloat(0.1234567), "0.123457");
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dlg.Create());
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    }
    void Type(int id, const char* text) { dlg.SetDlgItemText(id, text); }
    QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg.GetDlgItem(id)); }

    // Declared before the dialog, so it exists before the dialog is built and is destroyed after
    // it.
    ScriptedDialogService service;
    TestDialog dlg;
};

// SetUp only created the dialog, so the values seen first come from the exchange done during
// creation. The toggle then needs an explicit UpdateData(false), because changing a member does
// not touch its control.
TEST_F(Exchange, ToTheControlsShowsTheMembers) {
    EXPECT_EQ(dlg.GetDlgItemText(TestDialog::kUnsigned), "20000");
    EXPECT_EQ(dlg.GetDlgItemText(TestDialog::kSigned), "1024");
    EXPECT_EQ(dlg.GetDlgItemText(TestDialog::kFloat), "1");
    EXPECT_EQ(dlg.GetDlgItemText(TestDialog::kText), "start");
    dlg.toggle = 1;
    dlg.UpdateData(false);
    EXPECT_TRUE(qobject_cast<QPushButton*>(dlg.GetDlgItem(TestDialog::kToggle))->isChecked());
}

TEST_F(Exchange, FromTheControlsTakesEveryValidField) {
    Type(TestDialog::kUnsigned, "70000");
    // The leading number is enough for a field as well: this is taken as 4096.
    Type(TestDialog::kSigned, "4096abc");
    Type(TestDialog::kFloat, "0.5");
    Type(TestDialog::kText, "host.example");
    qobject_cast<QPushButton*>(dlg.GetDlgItem(TestDialog::kToggle))->setChecked(true);
    EXPECT_TRUE(dlg.UpdateData(true));
    EXPECT_TRUE(service.boxes.empty());
    EXPECT_EQ(dlg.port, 70000u);
    EXPECT_EQ(dlg.block, 4096);
    EXPECT_FLOAT_EQ(dlg.interval, 0.5f);
    EXPECT_EQ(dlg.text, "host.example");
    EXPECT_EQ(dlg.toggle, 1);
}

// One bad entry: the control it is typed into and the exact message expected.
struct FailureCase {
    int id;
    const char* text;
    const char* message;
};

class ExchangeFailure : public Exchange, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExchangeFailure, StopsAtTheFirstFailingFieldAndSelectsIt) {
    Type(TestDialog::kUnsigned, "30000");
    Type(TestDialog::kText, "taken");
    // Typed last, so in the row for the unsigned field it replaces the 30000 entered above.
    Type(GetParam().id, GetParam().text);
    EXPECT_FALSE(dlg.UpdateData(true));
    ASSERT_EQ(service.boxes.size(), 1u);
    EXPECT_EQ(service.boxes[0].text, GetParam().message);
    EXPECT_EQ(service.boxes[0].caption, AfxGetAppName());
    EXPECT_EQ(service.boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
    // The fields before the failing one were taken; it kept its old value.
    const bool first = GetParam().id == TestDialog::kUnsigned;
    EXPECT_EQ(dlg.port, first ? 20000u : 30000u);
    EXPECT_EQ(dlg.text, first ? "start" : "taken");
    // This holds in every row: either the signed field failed or was never reached, or its edit
    // still showed 1024.
    EXPECT_EQ(dlg.block, 1024);
    EXPECT_FLOAT_EQ(dlg.interval, 1.0f);
    QLineEdit* failing = Edit(GetParam().id);
    EXPECT_EQ(QApplication::focusWidget(), failing);
    // The whole text is selected, so the next key typed replaces the bad entry.
    EXPECT_EQ(failing->selectedText(), failing->text());
}

// Text that is no number and a number out of range give different messages: "big" cannot be
// converted, while 512 converts but lies below 1024.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExchangeFailure,
    ::testing::Values(FailureCase{TestDialog::kUnsigned, "port", "Enter a positive integer."},
                      FailureCase{TestDialog::kSigned, "big", "Enter an integer."},
                      FailureCase{TestDialog::kSigned, "512",
                                  "Enter an integer between 1024 and 1048576."},
                      FailureCase{TestDialog::kFloat, "x", "Enter a number."},
                      FailureCase{TestDialog::kFloat, "0", "Enter a number between 0.001 and 1."}),
    testsupport::named_by([](const FailureCase& c) {
        return std::to_string(c.id) + " " + c.text;
    }));

// 1 is a number but below 1024, so the signed field fails. The valid 0.25 after it must not be
// read, and the interval keeps its 1.0.
TEST_F(Exchange, AFieldAfterAFailureIsNotTakenEvenWhenValid) {
    Type(TestDialog::kSigned, "1");
    Type(TestDialog::kFloat, "0.25");
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_EQ(service.boxes.size(), 1u);
    EXPECT_FLOAT_EQ(dlg.interval, 1.0f);
}

TEST_F(Exchange, NotificationsDuringTheExchangeAreIgnored) {
    // The focus loss that a real message box causes would otherwise start a
    // second exchange and a second message from the same field.
    Edit(TestDialog::kUnsigned)->setFocus();
    Type(TestDialog::kUnsigned, "oops");
    // Runs while the scripted box counts as open, moving the focus away and clicking a button in
    // the middle of the exchange.
    service.while_open = [this] {
        Edit(TestDialog::kText)->setFocus();
        dlg.SendNotify(TestDialog::kButton, BN_CLICKED);
    };
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_TRUE(dlg.notes.empty());
    EXPECT_EQ(service.boxes.size(), 1u);
    // The focus goes back to the failing field even though it was moved while the box was open.
    EXPECT_EQ(QApplication::focusWidget(), Edit(TestDialog::kUnsigned));
    // Afterwards notifications flow again.
    dlg.SendNotify(TestDialog::kButton, BN_CLICKED);
    EXPECT_EQ(dlg.notes.size(), 1u);
}
