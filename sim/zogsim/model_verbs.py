"""Control verbs that change the live model, registered by the renderer
modules of the subsystem they belong to.

A handler takes (model, args), changes the model (a copy the server owns)
and returns the verb's result; ValueError means a bad request, and then
nothing changes. The server lays the host root out again and saves the
model, exactly as for `set`.
"""

# verb -> handler(model, args)
MODEL_VERBS = {}


def model_verb(name):
    def register(handler):
        if name in MODEL_VERBS:
            raise ValueError(f"model verb {name} registered twice")
        MODEL_VERBS[name] = handler
        return handler

    return register


# ---- argument checks shared by the verbs ------------------------------------------


def verb_integer(text, what, low=None, high=None):
    """`text` as an integer (decimal, or with a 0x/0o/0b prefix), within
    [low, high] where given; ValueError naming `what` otherwise."""
    try:
        value = int(text, 0)
    except (TypeError, ValueError):
        raise ValueError(f"{what} must be an integer, not {text!r}") from None
    if (low is not None and value < low) or (high is not None and value > high):
        raise ValueError(f"{what} must be between {low} and {high}")
    return value


def verb_choice(value, choices, what):
    """`value` when it is one of `choices`; ValueError naming `what` otherwise."""
    if value not in choices:
        raise ValueError(f"{what} takes one of: {' | '.join(choices)}")
    return value
