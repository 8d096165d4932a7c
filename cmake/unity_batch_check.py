#!/usr/bin/env python3
"""Finds file-local functions that a unity batch could mix up.

In a unity batch several .cpp files share one translation unit. A function a
file keeps to itself (in an anonymous namespace, or static) becomes visible to
the files batched after it: a clash of equal signatures fails to compile, but
an overload with other parameter types is silently preferred by a later
file's unqualified call of the same name. This check names every such pair so
that one of the files can be taken out of the batch
(cmake/VeltoUnitySkips.cmake) or the function renamed.

Usage: unity_batch_check.py <build folder>. Exits 1 when a batch has a pair.
"""
import pathlib
import re
import sys

KEYWORDS = {
    'if', 'for', 'while', 'switch', 'return', 'sizeof', 'catch', 'decltype', 'alignof', 'static_assert',
    'noexcept', 'requires', 'co_return', 'co_await', 'co_yield', 'throw', 'new', 'delete', 'defined',
    'operator', 'alignas', 'typeid', 'static_cast', 'const_cast', 'reinterpret_cast', 'dynamic_cast',
}


def strip_comments_and_strings(text):
    # Raw strings first (the embedded program sources), then ordinary ones.
    text = re.sub(r'R"(\w*)\((?:.|\n)*?\)\1"', '""', text)
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*(?:.|\n)*?\*/', '', text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return text


def local_functions(text):
    """Names of functions defined in an anonymous namespace or declared static
    at namespace scope."""
    names = set()
    stack = []  # one entry per open brace: 'anon', 'ns' or 'other'
    pending = None
    tokens = re.finditer(r'namespace\s*(?:[\w:]+\s*)?\{|[{}]|;', text)
    last = 0
    for m in tokens:
        chunk = text[last:m.start()]
        last = m.end()
        at_namespace_scope = all(kind != 'other' for kind in stack)
        in_anonymous = 'anon' in stack
        token = m.group(0)
        if token.startswith('namespace'):
            stack.append('anon' if re.fullmatch(r'namespace\s*\{', token) else 'ns')
            continue
        if token == '{':
            if at_namespace_scope:
                head = chunk.strip()
                fn = re.search(r'(?<![\w:.>])([A-Za-z_]\w*)\s*\((?:[^()]|\([^()]*\))*\)\s*'
                               r'(?:const\s*)?(?:noexcept\s*)?(?:->\s*[^{]*)?$', head)
                is_type = re.match(r'(?:template\s*<.*>\s*)?(?:struct|class|enum|union)\b', head)
                if fn and not is_type and fn.group(1) not in KEYWORDS and not fn.group(1).isupper() and '=' not in head.split('(')[0]:
                    if in_anonymous or re.match(r'(?:\[\[[^\]]*\]\]\s*)?(?:inline\s+)?static\b', head):
                        names.add(fn.group(1))
            stack.append('other')
            continue
        if token == '}':
            if stack:
                stack.pop()
            continue
    return names


def unqualified_calls(text):
    return set(re.findall(r'(?<![\w:.>~])([A-Za-z_]\w*)\s*\(', text)) - KEYWORDS


def main():
    build = pathlib.Path(sys.argv[1])
    problems = []
    cache = {}

    def facts(path):
        if path not in cache:
            try:
                text = strip_comments_and_strings(path.read_text(errors='replace'))
            except OSError:
                text = ''
            cache[path] = (local_functions(text), unqualified_calls(text))
        return cache[path]

    for unity in sorted(build.glob('**/Unity/unity_*_cxx.cxx')):
        files = [pathlib.Path(p) for p in re.findall(r'#include "([^"]+)"', unity.read_text())]
        for i, earlier in enumerate(files):
            local, _ = facts(earlier)
            if not local:
                continue
            for later in files[i + 1:]:
                later_local, later_calls = facts(later)
                shared = sorted(local & (later_calls | later_local))
                if shared:
                    problems.append(f'{unity.relative_to(build)}: {later} may call the file-local '
                                    f'{", ".join(shared)} of {earlier}')
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
