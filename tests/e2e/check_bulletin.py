#!/usr/bin/env python3
"""Reads a bulletin as a browser or another tool would: an HTML page with
Python's own HTML parser, a JSON bulletin with its JSON parser, checked
against the bulletin schema the sysop's guide documents. Prints what it
read, one line each, fields joined by TAB; exits 1 with the reason on
standard error when the file breaks a rule.

    check_bulletin.py html|json FILE
"""
import datetime
import html.parser
import json
import re
import sys

VOID = {"meta"}
ALLOWED = {"html", "head", "meta", "title", "style", "body", "h1", "p", "table", "thead", "tbody", "tr", "th", "td"}


class Problem(Exception):
    pass


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.out = []
        self.row = None
        self.cell = None
        self.text = None
        self.seen = set()

    def handle_decl(self, decl):
        if decl.lower() != "doctype html":
            raise Problem("declaration " + decl)
        self.seen.add("doctype")

    def handle_starttag(self, tag, attrs):
        if tag not in ALLOWED:
            raise Problem("element <%s>" % tag)
        for name, value in attrs:
            # One page: nothing loaded from elsewhere, no script.
            if name in ("src", "href") or name.startswith("on"):
                raise Problem("attribute %s=%r" % (name, value))
        if tag in ("html", "head", "body", "title") and tag in self.seen:
            raise Problem("a second <%s>" % tag)
        self.seen.add(tag)
        if tag not in VOID:
            self.stack.append(tag)
        if tag == "tr":
            self.row = []
        elif tag in ("td", "th"):
            self.cell = ""
        elif tag in ("title", "h1", "p", "style"):
            self.text = ""

    def handle_startendtag(self, tag, attrs):
        raise Problem("self-closing <%s/>" % tag)

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            raise Problem("</%s> where <%s> is open" % (tag, self.stack[-1] if self.stack else "nothing"))
        self.stack.pop()
        if tag in ("td", "th"):
            self.row.append(self.cell)
            self.cell = None
        elif tag == "tr":
            self.out.append("\t".join(["row"] + self.row))
            self.row = None
        elif tag == "style":
            if re.search(r"url\(|@import", self.text):
                raise Problem("style loads from elsewhere")
            self.text = None
        elif tag in ("title", "h1", "p"):
            self.out.append(tag + "\t" + self.text)
            self.text = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data
        elif self.text is not None:
            self.text += data
        elif data.strip():
            raise Problem("text outside the elements: %r" % data)


def check_html(raw):
    page = Page()
    page.feed(raw.decode("ascii"))
    page.close()
    if page.stack:
        raise Problem("unclosed " + ", ".join(page.stack))
    for needed in ("doctype", "html", "head", "title", "body", "h1"):
        if needed not in page.seen:
            raise Problem("no " + needed)
    return page.out


def iso_day(text):
    if not isinstance(text, str) or not re.fullmatch(r"\d{4}-\d{2}-\d{2}", text):
        raise Problem("not a date: %r" % (text,))
    return datetime.date.fromisoformat(text)


def exact_keys(obj, keys, what):
    if not isinstance(obj, dict) or set(obj) != set(keys):
        raise Problem("%s has keys %r, not %r" % (what, sorted(obj) if isinstance(obj, dict) else obj, sorted(keys)))


def is_int(value):
    return isinstance(value, int) and not isinstance(value, bool)


def check_json(raw):
    doc = json.loads(raw.decode("ascii"))
    exact_keys(doc, ["format", "version", "bulletin", "title", "date", "days", "from", "files"], "the bulletin")
    if doc["format"] != "tallymere-bulletin" or not is_int(doc["version"]) or doc["version"] != 1:
        raise Problem("format %r version %r" % (doc["format"], doc["version"]))
    kind = doc["bulletin"]
    if kind not in ("top", "new-files") or not isinstance(doc["title"], str):
        raise Problem("bulletin %r" % (kind,))
    date = iso_day(doc["date"])
    days = doc["days"]
    if days is None:
        if kind != "top" or doc["from"] is not None:
            raise Problem("no days, yet from %r" % (doc["from"],))
        first = None
    else:
        if not is_int(days) or days < 1:
            raise Problem("days %r" % (days,))
        first = iso_day(doc["from"])
        if first != date - datetime.timedelta(days=days - 1):
            raise Problem("from %s is not %d days up to %s" % (first, days, date))
    if not isinstance(doc["files"], list):
        raise Problem("files is no list")
    out = ["\t".join(["bulletin", kind, "days", str(days), "from", str(doc["from"]), "date", doc["date"]])]
    last = None
    for i, f in enumerate(doc["files"]):
        if kind == "top":
            exact_keys(f, ["rank", "name", "downloads", "description"], "file %d" % i)
            if f["rank"] != i + 1 or not is_int(f["downloads"]) or f["downloads"] < 1:
                raise Problem("file %d: rank %r downloads %r" % (i, f["rank"], f["downloads"]))
            if last is not None and f["downloads"] > last:
                raise Problem("file %d ranks above a smaller count" % i)
            last = f["downloads"]
            fields = [str(f["rank"]), f["name"], str(f["downloads"])]
        else:
            exact_keys(f, ["name", "uploaded", "description"], "file %d" % i)
            stamp = f["uploaded"]
            if not isinstance(stamp, str) or not re.fullmatch(r"\d{4}-\d{2}-\d{2}T\d{2}:\d{2}", stamp):
                raise Problem("file %d: uploaded %r" % (i, stamp))
            when = datetime.datetime.fromisoformat(stamp)
            if not first <= when.date() <= date or (last is not None and when > last):
                raise Problem("file %d: uploaded %s out of the days or the order" % (i, stamp))
            last = when
            fields = [f["name"], stamp]
        if not isinstance(f["name"], str) or not f["name"] or not isinstance(f["description"], str):
            raise Problem("file %d: name or description" % i)
        out.append("\t".join(["row"] + fields + [f["description"]]))
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("html", "json"):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[2], "rb") as f:
        raw = f.read()
    try:
        lines = check_html(raw) if sys.argv[1] == "html" else check_json(raw)
    except (Problem, UnicodeDecodeError, ValueError) as e:
        print("%s: %s" % (sys.argv[2], e), file=sys.stderr)
        return 1
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
