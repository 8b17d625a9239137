"""`localcli system module list`: the loaded VMkernel modules.

From the model's `modules` section: an object by module name, each
`{"loaded": true, "enabled": true}` (both default to true); a module that
is not loaded is not listed, as on the host without --enabled.
"""
from . import localcli_command

NAME_WIDTH = 31


def _flag(value):
    return "true" if value else "false"


@localcli_command("system", "module", "list")
def module_list(model, args):
    lines = ["Name".ljust(NAME_WIDTH) + "Is Loaded  Is Enabled",
             "-" * (NAME_WIDTH - 2) + "  ---------  ----------"]
    for name, module in model.get("modules", {}).items():
        module = module or {}
        if not module.get("loaded", True):
            continue
        lines.append(name.ljust(NAME_WIDTH) + _flag(True).rjust(9) +
                     _flag(module.get("enabled", True)).rjust(12))
    return "\n".join(lines) + "\n"
