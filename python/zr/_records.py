"""What every Record type of the module shares."""


def asdict(self):
    """The record's field values as a dict, field name to value."""
    return dict(zip(self._fields, self))
