"""The image database's bulletin files: one XML component description per
file of /var/db/esximg/bulletins/.

The model's `bulletins` list names the files; its `software` section
describes them by file name: `name`, `version`, `vendor`, `release_date`,
`summary`, `description`. A file without a description stays empty. The
agent reads single lines: the component name and version from the
attributes of <componentNameSpec> and <componentVersionSpec>, the other
fields from elements that open and close on one line.
"""
from xml.sax.saxutils import escape, quoteattr

BULLETIN_DIRECTORY = "/var/db/esximg/bulletins"


def bulletin_text(model, file_name):
    """The content of bulletin file `file_name` ("" when the model does not describe it)."""
    component = model.get("software", {}).get(file_name)
    if not component:
        return ""
    text = lambda key: escape(str(component.get(key, "")))
    name = str(component.get("name", ""))
    version = str(component.get("version", ""))
    return "\n".join([
        '<?xml version="1.0" encoding="utf-8"?>',
        "<bulletin>",
        f"  <id>{escape(name)}_{escape(version)}</id>",
        f"  <vendor>{text('vendor')}</vendor>",
        f"  <summary>{text('summary')}</summary>",
        "  <severity>general</severity>",
        "  <category>enhancement</category>",
        "  <releaseType>extension</releaseType>",
        f"  <description>{text('description')}</description>",
        "  <kbUrl>http://kb.example.com</kbUrl>",
        f"  <releaseDate>{text('release_date')}</releaseDate>",
        "  <platforms>",
        '    <softwarePlatform version="7.0.*" locale="" productLineID="embeddedEsx"/>',
        "  </platforms>",
        f"  <componentNameSpec name={quoteattr(name)} uiString={quoteattr(name)}/>",
        f"  <componentVersionSpec version={quoteattr(version)} uiString={quoteattr(version)}/>",
        "</bulletin>",
    ]) + "\n"
