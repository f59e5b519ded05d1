"""Date, Time, Timestamp and the FromTicks functions."""
import datetime
import json
import math
import os
import subprocess
import sys

import pytest

import ostrix


@pytest.mark.parametrize("call,expected", [
    (lambda: ostrix.Date(2024, 2, 29), datetime.date(2024, 2, 29)),
    (lambda: ostrix.Date(1, 1, 1), datetime.date(1, 1, 1)),
    (lambda: ostrix.Time(10, 20, 30.5), datetime.time(10, 20, 30, 500000)),
    (lambda: ostrix.Time(10, 20, 30), datetime.time(10, 20, 30)),
    (lambda: ostrix.Time(0, 0, 0.0000005), datetime.time(0, 0, 0, 0)),      # half a microsecond: to even
    (lambda: ostrix.Time(0, 0, 0.0000015), datetime.time(0, 0, 0, 2)),
    (lambda: ostrix.Time(1, 2, 3, None), datetime.time(1, 2, 3)),
    (lambda: ostrix.Timestamp(2024, 2, 29), datetime.datetime(2024, 2, 29)),
    (lambda: ostrix.Timestamp(2024, 2, 29, 23, 59, 59.999999), datetime.datetime(2024, 2, 29, 23, 59, 59, 999999)),
    (lambda: ostrix.Timestamp(2024, 1, 2, 3, 4, 5.25, datetime.timezone.utc),
     datetime.datetime(2024, 1, 2, 3, 4, 5, 250000, datetime.timezone.utc)),
])
def test_constructors(call, expected):
    value = call()
    assert value == expected and type(value) is type(expected)
    if isinstance(value, (datetime.time, datetime.datetime)):
        assert value.tzinfo == expected.tzinfo


def test_time_zone_is_kept():
    tz = datetime.timezone(datetime.timedelta(hours=2))
    assert ostrix.Time(1, 2, 3, tz).tzinfo is tz


@pytest.mark.parametrize("call,error", [
    (lambda: ostrix.Date(2023, 2, 29), ValueError),
    (lambda: ostrix.Date(2023, 2), TypeError),
    (lambda: ostrix.Date("2023", 2, 1), TypeError),
    (lambda: ostrix.Time(24, 0, 0), ValueError),
    (lambda: ostrix.Time(1, 2, 59.9999996), ValueError),  # the fraction rounds up to 1000000 microseconds
    (lambda: ostrix.Time(1, 2, 60), ValueError),
    (lambda: ostrix.Time(1, 2, "3"), TypeError),
    (lambda: ostrix.Time(1, 2, 3, 4), TypeError),
    (lambda: ostrix.Timestamp(2024, 13, 1), ValueError),
])
def test_constructor_errors(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize("second", [math.nan, math.inf, -math.inf, 1e300, -1e20, 2.0 ** 31])
def test_seconds_that_are_no_number_of_seconds(second):
    with pytest.raises(ValueError):
        ostrix.Time(1, 2, second)
    with pytest.raises(ValueError):
        ostrix.Timestamp(2024, 1, 1, 1, 2, second)


@pytest.mark.parametrize("ticks", [math.nan, math.inf, -math.inf, 1e300, -1e300, 2.0 ** 63, 1e15])
@pytest.mark.parametrize("function", ["DateFromTicks", "TimeFromTicks", "TimestampFromTicks"])
def test_ticks_that_are_no_date(ticks, function):
    with pytest.raises(ostrix.ProgrammingError):
        getattr(ostrix, function)(ticks)


def test_ticks_edge_cases():
    assert ostrix.TimestampFromTicks(1.25).microsecond == 250000
    with pytest.raises(TypeError):
        ostrix.DateFromTicks("1")


# The FromTicks functions against the interpreter's own local time, in a
# subprocess per time zone: at every transition of the zone (a second before,
# at, a second after), and through 1970, 2024 and 2040.
_CHECK = r"""
import datetime, json, sys, time
sys.path.insert(0, sys.argv[1])
import ostrix

def transitions(year):
    start = int(datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc).timestamp()) - 86400
    end = int(datetime.datetime(year + 1, 1, 1, tzinfo=datetime.timezone.utc).timestamp()) + 86400
    found, previous = [], time.localtime(start).tm_gmtoff
    for t in range(start, end, 3600):
        if time.localtime(t).tm_gmtoff != previous:
            low, high = t - 3600, t
            while high - low > 1:
                mid = (low + high) // 2
                if time.localtime(mid).tm_gmtoff == previous: low = mid
                else: high = mid
            found.append(high)
            previous = time.localtime(t).tm_gmtoff
    return found

ticks = []
for year in (1970, 2024, 2040):
    base = datetime.datetime(year, 1, 1, tzinfo=datetime.timezone.utc).timestamp()
    # Mornings, and late evenings in UTC: those show a date a day off when
    # the offset of another season is applied.
    ticks += [base + day * 86400 + hours * 3600 + 0.25 for day in range(0, 366, 5) for hours in (7, 22.5, 23.5)]
    ticks += [base - 1, base, base + 0.5]
    for t in transitions(year):
        ticks += [t - 1, t - 0.5, t, t + 1, t + 3599, t + 3600, t + 3601]
ticks += [-0.5, 0.0, 1.25, -86400 * 365.25 * 10 + 0.75]

mismatches = []
for t in ticks:
    expected = datetime.datetime.fromtimestamp(t)
    got = (ostrix.DateFromTicks(t), ostrix.TimeFromTicks(t), ostrix.TimestampFromTicks(t))
    if got != (datetime.date.fromtimestamp(t), expected.time(), expected):
        mismatches.append([t, str(got), str(expected)])
print(json.dumps({"checked": len(ticks), "transitions": sum(len(transitions(y)) for y in (1970, 2024, 2040)),
                  "mismatches": mismatches}))
"""


@pytest.mark.parametrize("zone,transition_count", [("UTC", 0), ("Europe/Berlin", 4), ("Australia/Sydney", 4)])
def test_from_ticks_follows_the_time_zone(zone, transition_count):
    build = os.path.abspath(os.environ.get("OSTRIX_BUILD_DIR", "build"))
    env = dict(os.environ, TZ=zone)
    result = subprocess.run([sys.executable, "-c", _CHECK, build], env=env, capture_output=True, text=True,
                            check=True)
    report = json.loads(result.stdout)
    assert report["transitions"] == transition_count
    assert report["mismatches"] == []
    assert report["checked"] > 200
