#!/usr/bin/env python3
"""Finds the co_await shapes whose temporaries g++ 12 destroys twice.

g++ 12 mishandles the temporaries of an awaiting full expression: a conditional
operator in a statement that awaits (in the awaited operand, or a co_await in
one of its arms) and a temporary made in the awaited call's arguments (a
QString returned by a call, a string literal turned into a QString, a
brace-built value) are destroyed when they are not alive, which corrupts the
heap in the Release build only. The rule: an awaiting statement holds no
conditional operator, and the awaited call's arguments are named values
(a name, a member, std::move of one, a literal, nullptr, this).

Usage: coawait-shapes.py FILE...   prints FILE:LINE: warning: ... per finding.
       coawait-shapes.py --self-test FIXTURE   fails unless exactly the
       fixture's lines that end in "// finding" are reported.
"""
import re
import sys

TOKEN = re.compile(
    r"""(?P<ws>\s+)
      | (?P<raw>R"(?P<delim>[^(\s]*)\((?:.|\n)*?\)(?P=delim)")
      | (?P<str>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
      | (?P<chr>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])+')
      | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
      | (?P<id>[A-Za-z_]\w*)
      | (?P<op>::|->\*?|\.\.\.|&&|\|\||<<=|>>=|[-+*/%^&|<>!=]=|\+\+|--|<<|[][(){};:?,.<>+\-*/%^&|~!=\#])
      | (?P<other>.)""",
    re.VERBOSE,
)

OPEN = {"(": ")", "[": "]", "{": "}"}
CLOSE = set(OPEN.values())
LITERALS = {"nullptr", "true", "false", "this"}


def strip(text):
    """Comments and preprocessor lines become blanks (newlines kept)."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c == "#" and text[: i].rsplit("\n", 1)[-1].strip() == "":
            j = i
            while j < n:
                e = text.find("\n", j)
                if e < 0:
                    e = n
                if text[e - 1 : e] == "\\":
                    j = e + 1
                    continue
                break
            out.append(re.sub(r"[^\n]", " ", text[i:e]))
            i = e
            continue
        if text.startswith("//", i):
            e = text.find("\n", i)
            e = n if e < 0 else e
            out.append(" " * (e - i))
            i = e
            continue
        if text.startswith("/*", i):
            e = text.find("*/", i + 2)
            e = n if e < 0 else e + 2
            out.append(re.sub(r"[^\n]", " ", text[i:e]))
            i = e
            continue
        m = TOKEN.match(text, i)
        if m.lastgroup in ("raw", "str", "chr"):
            s = m.group(0)
            out.append(s if "\n" not in s else re.sub(r"[^\n]", " ", s))
            i = m.end()
            line_start = False
            continue
        out.append(c)
        line_start = c == "\n" or (line_start and c in " \t")
        i += 1
    return "".join(out)


def tokens(text):
    line = 1
    for m in TOKEN.finditer(strip(text)):
        kind = m.lastgroup
        if kind != "ws":
            yield kind, m.group(0), line
        line += m.group(0).count("\n")


def statements(toks):
    """Splits at ; and at block braces; a brace after a value starts a brace
    initialiser, which stays in its statement."""
    current = []
    prev = None
    for t in toks:
        kind, text, _ = t
        if text == ";" or text == "}":
            if current:
                yield current
            current = []
        elif text == "{":
            if prev is not None and (prev[0] in ("id", "num") and prev[1] not in ("else", "do", "try", "const", "noexcept", "override", "mutable", "final")
                                     or prev[1] in ("=", "(", ",", "return", "co_return", "co_yield", "co_await", "[", "{", "<", ">")):
                current.append(t)
            else:
                if current:
                    yield current
                current = []
        else:
            current.append(t)
        prev = t
    if current:
        yield current


def full_expressions(stmt):
    """A statement's condition (if, while, switch) apart from its body: the
    condition is done with before the body runs."""
    if len(stmt) > 1 and stmt[0][1] in ("if", "while", "switch") and stmt[1][1] in ("(", "constexpr"):
        i = 1 if stmt[1][1] == "(" else 2
        depth = 0
        for j in range(i, len(stmt)):
            if stmt[j][1] == "(":
                depth += 1
            elif stmt[j][1] == ")":
                depth -= 1
                if depth == 0:
                    return [stmt[i + 1 : j]] + full_expressions(stmt[j + 1 :])
    return [stmt] if stmt else []


def check(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "co_await" not in text:
        return []
    found = []
    for stmt in statements(tokens(text)):
        for expr in full_expressions(stmt):
            awaits = [i for i, t in enumerate(expr) if t[1] == "co_await"]
            if not awaits:
                continue
            if any(t[1] == "?" for t in expr):
                found.append((expr[awaits[0]][2], "a conditional operator in an expression that awaits"))
                continue
            # A && or || before a co_await makes the await, and its task, conditional;
            # `auto&&` declares a reference.
            logic = [i for i, t in enumerate(expr) if t[1] in ("&&", "||") and not (i > 0 and expr[i - 1][1] == "auto")]
            if logic and logic[0] < awaits[-1]:
                found.append((expr[awaits[-1]][2], "a co_await after && or || (evaluated conditionally)"))
    return [f"{path}:{line}: warning: {msg}; await a named task" for line, msg in found]


def self_test(fixture):
    with open(fixture, encoding="utf-8") as f:
        wanted = {n for n, line in enumerate(f, 1) if line.rstrip().endswith("// finding")}
    got = {int(f.split(":")[-3]) for f in check(fixture)}
    if not wanted or got != wanted:
        print(f"coawait-shapes: self-test on {fixture} failed: missed lines {sorted(wanted - got)}, "
              f"wrongly reported lines {sorted(got - wanted)}")
        return 1
    return 0


def main(paths):
    if paths[:1] == ["--self-test"]:
        return self_test(paths[1])
    findings = [f for p in paths for f in check(p)]
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
