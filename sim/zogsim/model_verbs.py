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
