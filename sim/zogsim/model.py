"""The host model: one JSON object of top-level sections, one per subsystem.

A model file may name a base model ("base": "default.json", relative to the
file) and override its keys; objects merge key by key, anything else
replaces. The live model of a running host is the resolved object saved in
the run directory, which the host commands read at every run.
"""
import json
import os
import re
import tempfile


class ModelError(ValueError):
    pass


def deep_merge(base, override):
    """Returns `base` with `override` merged in; neither argument changes."""
    if not isinstance(base, dict) or not isinstance(override, dict):
        return override
    merged = dict(base)
    for key, value in override.items():
        merged[key] = deep_merge(base[key], value) if key in base else value
    return merged


def load_model(path, _seen=()):
    path = os.path.abspath(path)
    if path in _seen:
        raise ModelError(f"model base loop through {path}")
    try:
        with open(path, encoding="utf-8") as f:
            model = json.load(f)
    except (OSError, ValueError) as e:
        raise ModelError(f"cannot read model {path}: {e}") from e
    if not isinstance(model, dict):
        raise ModelError(f"model {path} is not a JSON object")
    base_name = model.pop("base", None)
    if base_name is None:
        return model
    if not isinstance(base_name, str):
        raise ModelError(f"model {path}: base must be a file name")
    base = load_model(os.path.join(os.path.dirname(path), base_name), _seen + (path,))
    return deep_merge(base, model)


def read_live_model(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def save_model(model, path):
    """Writes atomically, so a host command never reads half a model."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".model-", dir=directory)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        json.dump(model, f, indent=1, sort_keys=False)
        f.write("\n")
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


# A key path is dot-separated; a part in square brackets is taken literally,
# so keys that hold dots stay reachable: pci.devices[0000:02:00.0].irq
_PATH_PART = re.compile(r"\[([^\]]*)\]|([^.\[\]]+)")


def split_key_path(text):
    parts = []
    pos = 0
    while pos < len(text):
        if text[pos] == "." and parts:
            pos += 1
        m = _PATH_PART.match(text, pos)
        if not m:
            raise ModelError(f"bad key path {text!r}")
        parts.append(m.group(1) if m.group(1) is not None else m.group(2))
        pos = m.end()
    if not parts:
        raise ModelError("empty key path")
    return parts


def set_key(model, key_path, value):
    """Sets one key of the model, creating objects on the way."""
    parts = split_key_path(key_path)
    node = model
    for part in parts[:-1]:
        child = node.get(part)
        if child is None:
            child = node[part] = {}
        elif not isinstance(child, dict):
            raise ModelError(f"{key_path}: {part!r} is not an object")
        node = child
    node[parts[-1]] = value


def get_key(model, key_path):
    node = model
    for part in split_key_path(key_path):
        if not isinstance(node, dict) or part not in node:
            raise ModelError(f"no key {key_path!r} in the model")
        node = node[part]
    return node
