// sun: the solar ephemeris of the Solar block. Every function is pure; dates
// go through Clock (AbsTime for the instant of a date, Clock_PrintDate for
// splitting an instant).
#include "logics/sun.h"

#include <cmath>

#include "logics/Clock.h"

// Finds sunrise and sunset by iteration and judges day or night from them. RiseSet starts CalcTime
// at solar noon of the longitude, and CalcTime runs the ephemeris functions on T until the time
// settles. The values 0 and 180 from HourAngle pass through CalcTime as markers, not times, so
// RiseSet tests for them before using a result. sunTime and isNightPeriod call RiseSet with zone
// 0.
static constexpr double kDay = 1.0 / 36524.0; // one day in centuries
static constexpr double kHoursPerCentury = 876576.0;

double radian(double x) {
    return x * SUN_PI / 180.0;
}

double degree(double x) {
    return x * 180.0 / SUN_PI;
}

double NumCenturies(time_t t) {
    // The product is formed in single precision, where it is exact.
    const float secondsPerCentury = SEC_PER_DAY * DAYS_PER_CENTURY;
    return difftime(t, (time_t)SUN_J2000) / secondsPerCentury;
}

static double Reduce360(double x) {
    if (!std::isfinite(x)) return x;
    if (x >= 360.0 || x < 0.0) x = std::fmod(x, 360.0); // the same as repeated steps, without the loop
    if (x < 0.0) x += 360.0;
    // A tiny negative x plus 360 rounds to 360 itself; this brings it back to 0.
    if (x >= 360.0) x -= 360.0;
    return x;
}

double MeanLonOfSun(double T) {
    return Reduce360(280.46 + 0.9856474 * 36524.0 * T);
}

double MeanAnomaly(double T) {
    return Reduce360(357.528 + 0.9856003 * 36524.0 * T);
}

double EclipticLon(double g, double L) {
    return L + 1.915 * std::sin(radian(g)) + 0.020 * std::sin(radian(2 * g));
}

double OblOfEcliptic(double T) {
    return 23.439 - ECLIPTIC_ABERRATION * 36524.0 * T;
}

// The series gives lambda plus a small correction, so the result stays in lambda's turn and
// EqnOfTime can subtract it from L without wrapping at 360.
double Ascension(double lambda, double epsilon) {
    double l = radian(lambda);
    double x = std::tan(radian(epsilon) / 2);
    x *= x;
    return degree(l - x * std::sin(2 * l) + 0.5 * x * x * std::sin(4 * l));
}

double EqnOfTime(double L, double alpha) {
    return L - alpha;
}

double Declination(double epsilon, double lambda) {
    return degree(std::asin(std::sin(radian(epsilon)) * std::sin(radian(lambda))));
}

double DistanceFromSun(double g) {
    return 1.00014 - 0.01671 * std::cos(radian(g)) - 0.00014 * std::cos(radian(2 * g));
}

double SemidiameterOfSun(double R) {
    return 0.2666 / R;
}

double HourAngle(double delta, double phi, double h) {
    double d = radian(delta), p = radian(phi);
    double c = std::sin(radian(h)) / (std::cos(p) * std::cos(d)) - std::tan(p) * std::tan(d);
    if (c >= 1) return 0;
    if (c <= -1) return 180;
    return degree(std::acos(c));
}

double CalcTime(int rise, double T, double phi, double lon, double t0) {
    double t = t0;
    for (int i = 0; i < SUN_ITERATIONS; i++) {
        double L = MeanLonOfSun(T), g = MeanAnomaly(T);
        double lambda = EclipticLon(g, L), epsilon = OblOfEcliptic(T);
        double E = EqnOfTime(L, Ascension(lambda, epsilon));
        double delta = Declination(epsilon, lambda);
        double H = HourAngle(delta, phi, -(SUN_REFRACTION + SemidiameterOfSun(DistanceFromSun(g))));
        if (H == 0 || std::fabs(H) == 180) return H;
        if (!rise) H = -H;
        // With E and lon 0 and H = 90.83, sunrise is 12 - 6.06 = 5.94 h and sunset, with H
        // negated, 18.06 h. Far from Greenwich t can leave 0..24, which RiseSet handles.
        t = 12 - (E + lon + H) / 15;
        // Moves T by the change in hours, so the next round uses the sun's position nearer the
        // event.
        T += (t - t0) / kHoursPerCentury;
        if (std::fabs(t - t0) < SUN_EPS) return t;
        t0 = t;
    }
    return t;
}

// Into [0, 24): a tiny negative value plus 24 rounds to 24 itself, which the
// second loop takes back to 0.
static double Reduce24(double m) {
    while (m < 0)
        m += 24;
    while (m >= 24)
        m -= 24;
    return m;
}

int RiseSet(long year, int month, int day, double* hours, int rise, int zone, double phi, double lon) {
    if (!std::isfinite(phi) || !std::isfinite(lon)) return SUN_RISESET_DOWN;
    double h0 = 12 - lon / 15;
    double T = NumCenturies(AbsTime(year, month, day, (int)h0, 0));
    double t = CalcTime(rise, T, phi, lon, h0);
    if (t == 0) return SUN_RISESET_DOWN;
    if (std::fabs(t) == 180) {
        double before = CalcTime(rise, T - kDay, phi, lon, h0);
        if (before == 0) return SUN_RISESET_DOWN;
        if (std::fabs(before) == 180) return SUN_RISESET_UP;
        // The previous day's event can still fall on this date: 24.2 h counted from that day is
        // 0.2 h here.
        if (zone + before >= 24) {
            if (hours) *hours = Reduce24(zone + before - 24);
            return SUN_RISESET_EVENT;
        }
        return SUN_RISESET_UP;
    }
    double m = zone + t;
    // The event falls on the next date, so the previous day's is taken: at longitude -150 a sunset
    // near 28.06 h becomes 4.06 h. If that one lies before 24, the event has slipped across
    // midnight and this date has none.
    if (m > 24) {
        t = CalcTime(rise, T - kDay, phi, lon, h0);
        if (t == 0) return SUN_RISESET_DOWN;
        if (std::fabs(t) == 180) return SUN_RISESET_UP;
        if (zone + t < 24) return rise ? SUN_RISESET_UP : SUN_RISESET_DOWN;
    } else if (m < 0) {
        // The mirror case: the event falls on the date before, so the next day's is tried.
        t = CalcTime(rise, T + kDay, phi, lon, h0);
        // A marker is no event time: it must not be read as one at 0 h.
        if (t == 0) return SUN_RISESET_DOWN;
        if (std::fabs(t) == 180) return SUN_RISESET_UP;
        if (zone + t > 0) return rise ? SUN_RISESET_UP : SUN_RISESET_DOWN;
    }
    if (hours) *hours = Reduce24(zone + t);
    return SUN_RISESET_EVENT;
}

void SunTime_Split(double hours, int* hour, int* minute, int* second) {
    long s = std::isfinite(hours) && hours > 0 && hours < 48 ? (long)(hours * 3600) : 0;
    int h = (int)(s / 3600);
    if (hour) *hour = h >= 24 ? h - 24 : h;
    // Uses h before its fold to 0..23: 24.5 h gives hour 0, minute 30.
    if (minute) *minute = (int)((s - h * 3600L) / 60);
    if (second) *second = (int)(s % 60);
}

int sunTime(long year, int month, int day, int rise, int* hour, int* minute, double phi, double lon, int* second) {
    double hours = 0;
    int result = RiseSet(year, month, day, &hours, rise, 0, phi, lon);
    if (result == SUN_RISESET_EVENT) {
        SunTime_Split(hours, hour, minute, second);
        return 0;
    }
    if (hour) *hour = 0;
    if (minute) *minute = 0;
    if (second) *second = 0;
    // The two code sets number up and down in opposite ways, so the result is translated, not
    // passed on.
    return result == SUN_RISESET_UP ? SUN_SUNTIME_UP : SUN_SUNTIME_DOWN;
}

int isNightPeriod(double t, double phi, double lon) {
    long year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
    Clock_PrintDate(&year, &month, &day, &hour, &minute, &second, t);
    double x = second / 3600.0 + hour + minute / 60.0;
    double r = 0, s = 0;
    int result = RiseSet(year, month, day, &r, 1, 0, phi, lon);
    if (result == SUN_RISESET_UP) return 0;
    if (result == SUN_RISESET_DOWN) return 1;
    result = RiseSet(year, month, day, &s, 0, 0, phi, lon);
    if (result == SUN_RISESET_UP) return 0;
    if (result == SUN_RISESET_DOWN) return 1;
    // Usual order: night lies before sunrise and from sunset on. At longitude -150 the UTC day has
    // sunset near 4.06 and sunrise near 15.94, so the last line takes the night between them.
    if (r < s) return x < r || x >= s ? 1 : 0;
    return s <= x && x < r ? 1 : 0;
}
