// An independent sunrise/sunset oracle from NOAA's solar-calculator
// equations (Julian centuries from J2000.0, geometric mean longitude and
// anomaly, equation of centre, apparent longitude, corrected obliquity,
// equation of time, zenith 90.833 degrees), iterated at the event time. It
// shares nothing with the system's sun module, so the two can disagree.
#pragma once
#include <cmath>
#include <cstdint>
#include <ctime>

namespace sunoracle {

inline double Rad(double d) {
    return d * M_PI / 180.0;
}
inline double Deg(double r) {
    return r * 180.0 / M_PI;
}

// Epoch seconds of 00:00 UTC of a date (day may run over the month).
inline int64_t DayStart(int year, int month, int day) {
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    return (int64_t)timegm(&tm);
}

// The event of the solar day of that UTC date as epoch seconds: false when
// the sun does not cross the horizon that day.
inline bool Event(int year, int month, int day, double lat, double lon, bool rise, double* epoch) {
    double day0 = (double)DayStart(year, month, day);
    double jd0 = day0 / 86400.0 + 2440587.5;
    double minutes = 720.0 - 4.0 * lon; // first guess: local noon
    for (int i = 0; i < 4; i++) {
        double jc = (jd0 + minutes / 1440.0 - 2451545.0) / 36525.0;
        double L = std::fmod(280.46646 + jc * (36000.76983 + jc * 0.0003032), 360.0);
        double M = 357.52911 + jc * (35999.05029 - 0.0001537 * jc);
        double e = 0.016708634 - jc * (0.000042037 + 0.0000001267 * jc);
        double C = std::sin(Rad(M)) * (1.914602 - jc * (0.004817 + 0.000014 * jc)) +
                   std::sin(Rad(2 * M)) * (0.019993 - 0.000101 * jc) + std::sin(Rad(3 * M)) * 0.000289;
        double omega = 125.04 - 1934.136 * jc;
        double apparent = L + C - 0.00569 - 0.00478 * std::sin(Rad(omega));
        double obliquity =
            23.0 + (26.0 + (21.448 - jc * (46.815 + jc * (0.00059 - jc * 0.001813))) / 60.0) / 60.0;
        obliquity += 0.00256 * std::cos(Rad(omega));
        double decl = Deg(std::asin(std::sin(Rad(obliquity)) * std::sin(Rad(apparent))));
        double y = std::tan(Rad(obliquity / 2));
        y *= y;
        double eqTime = 4 * Deg(y * std::sin(2 * Rad(L)) - 2 * e * std::sin(Rad(M)) +
                                4 * e * y * std::sin(Rad(M)) * std::cos(2 * Rad(L)) -
                                0.5 * y * y * std::sin(4 * Rad(L)) - 1.25 * e * e * std::sin(2 * Rad(M)));
        double c = std::cos(Rad(90.833)) / (std::cos(Rad(lat)) * std::cos(Rad(decl))) -
                   std::tan(Rad(lat)) * std::tan(Rad(decl));
        if (c < -1 || c > 1) return false;
        double ha = Deg(std::acos(c));
        double noon = 720.0 - 4.0 * lon - eqTime;
        minutes = rise ? noon - 4 * ha : noon + 4 * ha;
    }
    *epoch = day0 + minutes * 60.0;
    return true;
}

} // namespace sunoracle
