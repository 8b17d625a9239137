"""`uname`, from the model's uname section and host name (coreutils field order)."""
from . import CommandError, command

# Option letter -> model field, in the order coreutils prints them.
_FIELDS = [
    ("s", "kernel_name"),
    ("n", "nodename"),
    ("r", "kernel_release"),
    ("v", "kernel_version"),
    ("m", "machine"),
    ("p", "processor"),
    ("i", "hardware_platform"),
    ("o", "operating_system"),
]
_LONG = {
    "--all": "a", "--kernel-name": "s", "--nodename": "n", "--kernel-release": "r",
    "--kernel-version": "v", "--machine": "m", "--processor": "p",
    "--hardware-platform": "i", "--operating-system": "o",
}


def uname_fields(model):
    fields = dict(model.get("uname", {}))
    fields["nodename"] = model.get("host", {}).get("hostname", "localhost")
    return fields


def _letters(args):
    letters = []
    for arg in args:
        if arg in _LONG:
            letters.append(_LONG[arg])
        elif arg.startswith("-") and not arg.startswith("--") and len(arg) > 1:
            letters.extend(arg[1:])
        else:
            raise CommandError(f"uname: extra operand '{arg}'")
    for letter in letters:
        if letter != "a" and letter not in dict(_FIELDS):
            raise CommandError(f"uname: invalid option -- '{letter}'")
    return letters


@command("uname", "bin")
def uname(model, args):
    letters = _letters(args) or ["s"]
    fields = uname_fields(model)
    if "a" in letters:
        # Like coreutils, -a leaves out processor and platform when unknown.
        chosen = [f for letter, f in _FIELDS
                  if letter not in "pi" or fields.get(f, "unknown") != "unknown"]
    else:
        chosen = [f for letter, f in _FIELDS if letter in letters]
    return " ".join(str(fields.get(f, "unknown")) for f in chosen) + "\n"
