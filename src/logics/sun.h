// sun: sunrise and sunset for a place and a date, and whether an instant lies
// in the night there, from low-precision solar formulas (mean longitude, mean
// anomaly, ecliptic longitude, obliquity, right ascension, declination,
// distance and semidiameter) and an iteration on the event time.
//
// Angles in degrees (radians only inside the trigonometric calls); latitude
// positive north, longitude positive east; times of day in decimal hours, UTC.
// T counts centuries of 36524 days from 2000-01-01 12:00:00 UTC.
//
// Result codes differ between the two entry points: RiseSet answers 1 for a
// sun that stays up all day and 2 for one that stays down; sunTime answers
// them the other way round (1 down, 2 up). Pure functions; single thread.
#pragma once
#include <ctime>

constexpr float SEC_PER_DAY = 86400.0f;
constexpr float DAYS_PER_CENTURY = 36524.0f;
constexpr double ECLIPTIC_ABERRATION = 4e-07;  // decrease of the obliquity, degrees per day
constexpr double SUN_EPS = 1.0 / 600.0;        // convergence of the iteration, hours (six seconds)
constexpr double SUN_J2000 = 946728000.0;      // 2000-01-01 12:00:00 UTC, epoch seconds
constexpr double SUN_PI = 3.141592653589793;
constexpr double SUN_REFRACTION = 0.5666666666666667; // 34 arc minutes at the horizon, degrees
constexpr int SUN_ITERATIONS = 10;

constexpr int SUN_RISESET_EVENT = 0;    // RiseSet: an event time in [0, 24)
constexpr int SUN_RISESET_UP = 1;       // RiseSet: the sun stays up all day
constexpr int SUN_RISESET_DOWN = 2;     // RiseSet: the sun stays down all day
constexpr int SUN_SUNTIME_DOWN = 1;     // sunTime: the sun stays down all day
constexpr int SUN_SUNTIME_UP = 2;       // sunTime: the sun stays up all day

double radian(double x);
double degree(double x);
double NumCenturies(time_t t);
double MeanLonOfSun(double T);              // [0, 360)
double MeanAnomaly(double T);               // [0, 360)
double EclipticLon(double g, double L);     // not reduced
double OblOfEcliptic(double T);
double Ascension(double lambda, double epsilon);
double EqnOfTime(double L, double alpha);
double Declination(double epsilon, double lambda);
double DistanceFromSun(double g);           // astronomical units
double SemidiameterOfSun(double R);         // degrees
// Hour angle at which the sun's centre stands at altitude h: 0 when it never
// climbs to h that day, 180 when it never sinks to h.
double HourAngle(double delta, double phi, double h);
// The event time in UTC hours (rise 1 sunrise, 0 sunset; t0 the first guess),
// or the marker 0 (never up) or 180 (never down).
double CalcTime(int rise, double T, double phi, double lon, double t0);
// 0 with hours in [0, 24); 1 up all day; 2 down all day. zone: whole hours added to UTC.
int RiseSet(long year, int month, int day, double* hours, int rise, int zone, double phi, double lon);
// 0 with the UTC event time in whole hours, minutes and seconds; 1 down all
// day, 2 up all day (hour, minute and second 0 then).
int sunTime(long year, int month, int day, int rise, int* hour, int* minute, double phi, double lon, int* second);
// Decimal hours into whole hours (0..23; 24 becomes 0), minutes and seconds.
void SunTime_Split(double hours, int* hour, int* minute, int* second);
// 1 when the instant t (epoch seconds) lies in the night at that place, else 0.
int isNightPeriod(double t, double phi, double lon);
