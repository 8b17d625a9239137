"""`localcli`: dispatches its namespace words to the registered handlers."""
from . import LOCALCLI, CommandError, command


@command("localcli", "sbin")
def localcli(model, args):
    # Global options ("--formatter=...") come before the namespace words.
    start = 0
    while start < len(args) and args[start].startswith("-"):
        start += 1
    words = args[start:]
    # The longest registered namespace that starts the command line wins;
    # what follows it is the handler's own arguments.
    for length in range(len(words), 0, -1):
        handler = LOCALCLI.get(tuple(words[:length]))
        if handler is not None:
            return handler(model, words[length:])
    shown = " ".join(words) if words else "(none)"
    raise CommandError(f"Error: Unknown command or namespace {shown}")
