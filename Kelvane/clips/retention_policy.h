#pragma once

#include "Kelvane/app/enum_text.h"

// Which saved clips the retention sweep moves to the Trash: none, or those
// older than 30 or 90 calendar days.
enum class RetentionPolicy { never, days30, days90 };

template<> struct RawValues<RetentionPolicy>
{
    static constexpr std::array cases {
        std::pair {RetentionPolicy::never, std::string_view("never")},
        std::pair {RetentionPolicy::days30, std::string_view("days30")},
        std::pair {RetentionPolicy::days90, std::string_view("days90")},
    };
};
