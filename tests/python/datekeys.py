"""What the date tests share: the comparison operators (and each one's
mirror, for a text on the left), and the key by which a date column's value
compares: its text "yyyy-mm-dd hh:nn:ss.fffffff"."""
OPERATORS = {
    "=": lambda a, b: a == b,
    "<>": lambda a, b: a != b,
    "<": lambda a, b: a < b,
    "<=": lambda a, b: a <= b,
    ">": lambda a, b: a > b,
    ">=": lambda a, b: a >= b,
}
SWAPPED = {"<": ">", ">": "<", "<=": ">=", ">=": "<="}


def key_of(value):
    """The key of a datetime."""
    return (f"{value.year:04d}-{value.month:02d}-{value.day:02d} "
            f"{value.hour:02d}:{value.minute:02d}:{value.second:02d}.{value.microsecond:06d}0")
