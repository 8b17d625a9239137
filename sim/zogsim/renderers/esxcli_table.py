"""The table layout of esxcli/localcli list commands.

A heading line, a line of dashes under each heading, then one line per row.
Each column is as wide as its heading or its widest value, whichever is
wider; columns are two blanks apart; numbers are right-aligned in their
column, text left-aligned; trailing blanks are dropped.
"""


def esxcli_table(headings, rows):
    widths = [len(h) for h in headings]
    for row in rows:
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(str(cell)))

    def line(cells):
        parts = []
        for cell, width in zip(cells, widths):
            text = str(cell)
            parts.append(text.rjust(width) if isinstance(cell, int) else text.ljust(width))
        return "  ".join(parts).rstrip() + "\n"

    text = line(headings) + line(["-" * w for w in widths])
    return text + "".join(line(row) for row in rows)
