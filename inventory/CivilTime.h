#pragma once

#include <cstdint>
#include <optional>

// A date of the proleptic Gregorian calendar and a time of day, in UTC, as
// lease files write them.
struct CivilTime {
    int64_t year = 1970; // 0 to 9999
    int64_t month = 1;   // 1 to 12
    int64_t day = 1;
    int64_t hour = 0;
    int64_t minute = 0;
    int64_t second = 0;
};

// Seconds since 1970-01-01 00:00:00 UTC; none for a time that does not exist
// (the 31st of April, the 29th of February of a common year, 24:00:00, a leap
// second) or a year outside 0 to 9999, which keeps every figure far inside 64 bits.
std::optional<int64_t> SecondsSinceEpoch(const CivilTime& t);
