#pragma once

#include <compare>
#include <cstdint>

// A point or span on a media timeline as an exact rational number of seconds:
// `value` / `timescale`. Two times with different timescales compare and add
// exactly (1/2 == 300/600), so frame times never drift by rounding.
//
// Besides numeric times there are two special ones:
// - invalid: no time at all (the default); the result of any arithmetic that
//   involves it, of an overflow, or of a non-positive timescale;
// - indefinite: a time that exists but is unknown; arithmetic with it gives
//   indefinite (unless the other side is invalid).
// Ordering: every numeric time < indefinite < invalid; two invalid times are
// equal, as are two indefinite ones.
//
// A plain value: no allocation, safe to copy between threads.
class MediaTime final
{
public:
    // The invalid time.
    constexpr MediaTime() = default;
    // value / timescale seconds; invalid when the timescale is not positive.
    constexpr MediaTime(std::int64_t value, std::int32_t timescale)
        : m_value(timescale > 0 ? value : 0)
        , m_timescale(timescale > 0 ? timescale : 0)
        , m_kind(timescale > 0 ? Kind::numeric : Kind::invalid)
    { }

    static constexpr MediaTime invalid() { return {}; }
    static constexpr MediaTime indefinite()
    {
        MediaTime time;
        time.m_kind = Kind::indefinite;
        return time;
    }
    static constexpr MediaTime zero() { return {0, 1}; }

    // The nearest time at the given timescale (halves away from zero);
    // invalid for NaN, infinities, a value that does not fit, or a
    // non-positive timescale.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);

    // `ticks` counted in a time base of num/den seconds (a libav time base);
    // exact when num is 1, else the nearest time at the timescale den.
    // Invalid when the time base is not positive or the result does not fit.
    static MediaTime fromTicks(std::int64_t ticks, int num, int den);

    // Numeric or indefinite.
    constexpr bool isValid() const { return m_kind != Kind::invalid; }
    constexpr bool isIndefinite() const { return m_kind == Kind::indefinite; }
    constexpr bool isNumeric() const { return m_kind == Kind::numeric; }

    // 0 unless numeric.
    constexpr std::int64_t value() const { return m_value; }
    constexpr std::int32_t timescale() const { return m_timescale; }

    // Seconds as a double; NaN unless numeric.
    double seconds() const;

    // The same time at another timescale, rounded to the nearest tick
    // (halves away from zero). Not numeric, a non-positive timescale or a
    // result that does not fit give invalid (indefinite stays indefinite).
    MediaTime convertScale(std::int32_t timescale) const;

    // This time counted in a time base of num/den seconds, rounded to the
    // nearest tick (halves away from zero); nothing useful unless numeric
    // (gives `fallback` then, and when the result does not fit).
    std::int64_t toTicks(int num, int den, std::int64_t fallback) const;

    // Exact sum and difference. The result takes the common timescale (the
    // least common multiple) when it fits, else the larger of the two, rounded.
    friend MediaTime operator+(MediaTime a, MediaTime b);
    friend MediaTime operator-(MediaTime a, MediaTime b);
    MediaTime &operator+=(MediaTime other) { return *this = *this + other; }
    MediaTime &operator-=(MediaTime other) { return *this = *this - other; }

    // Exact comparison of the rational values.
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }
    friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);

private:
    enum class Kind : std::uint8_t { invalid, numeric, indefinite };

    std::int64_t m_value = 0;
    std::int32_t m_timescale = 0;
    Kind m_kind = Kind::invalid;
};
