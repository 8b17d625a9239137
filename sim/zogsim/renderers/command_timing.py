"""How long the host's commands take: the model's `host_commands` section.

* `delay`: seconds every host command takes before it prints (a slow host;
  real hosts run `localcli` far slower than the virtual one).
* `sleep`: an object of command prefixes (the command's words, such as
  `"localcli network nic list"` or `"vsish"`) to seconds: a command whose
  words start with a prefix sleeps that long first (a hung command); the
  longest matching prefix counts.

Control verbs: `command-delay SECONDS` and `command-sleep PREFIX SECONDS`
(`command-sleep PREFIX off` ends it).
"""
import time

from ..model_verbs import model_verb


def section(model):
    value = model.get("host_commands", {})
    return value if isinstance(value, dict) else {}


def seconds_before_output(model, name, args):
    """The delay plus the sleep of the longest prefix of `name args`."""
    timing = section(model)
    words = [name] + list(args)
    sleep = 0.0
    longest = -1
    for prefix, seconds in (timing.get("sleep") or {}).items():
        prefix_words = str(prefix).split()
        if prefix_words and words[:len(prefix_words)] == prefix_words and len(prefix_words) > longest:
            longest, sleep = len(prefix_words), float(seconds)
    return max(0.0, float(timing.get("delay", 0) or 0)) + max(0.0, sleep)


def wait_before_output(model, name, args):
    seconds = seconds_before_output(model, name, args)
    if seconds > 0:
        time.sleep(seconds)


def _seconds(text):
    try:
        value = float(text)
    except ValueError:
        raise ValueError(f"seconds must be a number, not {text!r}") from None
    if not 0 <= value <= 86400:
        raise ValueError("seconds must be between 0 and 86400")
    return value


@model_verb("command-delay")
def verb_command_delay(model, args):
    """command-delay SECONDS: every host command takes that long"""
    if len(args) != 1:
        raise ValueError("command-delay takes SECONDS")
    model.setdefault("host_commands", {})["delay"] = _seconds(args[0])
    return {"delay": model["host_commands"]["delay"]}


@model_verb("command-sleep")
def verb_command_sleep(model, args):
    """command-sleep PREFIX SECONDS|off: commands starting with PREFIX sleep first"""
    if len(args) != 2 or not args[0].split():
        raise ValueError("command-sleep takes PREFIX SECONDS|off")
    sleeps = model.setdefault("host_commands", {}).setdefault("sleep", {})
    prefix = " ".join(args[0].split())
    if args[1] == "off":
        sleeps.pop(prefix, None)
    else:
        sleeps[prefix] = _seconds(args[1])
    return {"sleep": dict(sleeps)}
