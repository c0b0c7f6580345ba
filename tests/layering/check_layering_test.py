#!/usr/bin/env python3
"""The layering check on a small tree: each rule passes what it allows and names what it refuses."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layering  # noqa: E402

HEADERS = {
    "engine/log.h": "",
    "engine/media/texture.h": '#include "engine/log.h"\n',
    "engine/ui/text.h": '#include "engine/media/texture.h"\n',
    "engine/web/http_client.h": "",
    "script/lua.h": "#include <lua.hpp>\n",
    "script/core.h": '#include "script/lua.h"\n',
    "script/env.h": '#include "engine/log.h"\n',
    "sockets/net_tool.h": "",
    "sockets/lua/main_thread.h": '#include "script/core.h"\n#include "engine/log.h"\n',
}

# (file, what it includes, the refusal's words or None when it is allowed)
CASES = [
    ("sockets/tcp/client.cpp", '"sockets/net_tool.h"', None),
    ("sockets/tcp/client.cpp", '"engine/log.h"', '#include "engine/log.h": sockets/ may include only sockets/'),
    ("sockets/lua/udp_bind.cpp", '"sockets/lua/main_thread.h"', None),
    ("sockets/io/socket.cpp", '"sockets/lua/main_thread.h"', "sockets/ may include only sockets/"),
    ("engine/web/http_client.cpp", '"engine/media/texture.h"', None),
    ("engine/web/http_client.cpp", '"engine/ui/text.h"', "engine/web/ may include only"),
    ("engine/scene.cpp", '"script/env.h"', "engine/ may include only engine/"),
    ("host/main.cpp", '"script/env.h"', None),
    ("host/main.cpp", '"script/core.h"', "reaches the Lua headers (script/core.h -> script/lua.h)"),
    ("host/main.cpp", "<lauxlib.h>", "only *_bind.cpp files and script/ include the Lua headers"),
    ("host/main_bind.cpp", '"script/core.h"', None),
    ("platform/sdk.cpp", '"engine/ui/text.h"', None),
    ("platform/sdk.cpp", '"script/env.h"', "platform/ may include only"),
    ("app/main.cpp", '"sockets/net_tool.h"', None),
    ("app/main.cpp", '"script/core.h"', "reaches the Lua headers"),
]


class CheckLayeringTest(unittest.TestCase):
    def test_cases(self):
        for path, include, refusal in CASES:
            with self.subTest(path=path, include=include), tempfile.TemporaryDirectory() as root:
                for name, text in dict(HEADERS, **{path: f"// one include\n#include {include}\n"}).items():
                    os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
                    with open(os.path.join(root, name), "w") as f:
                        f.write(text)
                problems = check_layering.check(root)
                if refusal is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertTrue(problems[0].startswith(f"{path}:2: #include {include}"), problems[0])
                    self.assertIn(refusal, problems[0])


if __name__ == "__main__":
    unittest.main()
