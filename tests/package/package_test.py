"""The Debian package of this build, made by CPack and checked the way a distribution would.

The package is built into a scratch folder, checked with lintian (no errors), unpacked there
with dpkg-deb -x and, without installing it, each part is run from the unpacked tree:
lummidi-render --version and a transcription equal to the build's own; lv2ls and jalv (on a
private JACK server) find and load the LV2 through LV2_PATH; desktop-file-validate and
appstreamcli validate the desktop entry and the metainfo, whose program and icon (every size)
are in the package; man -l renders both manual pages; the dependencies were computed.

Every process is started here and ended by its own process id (see apprig.Rig).
"""

import argparse
import glob
import os
import re
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "app"))
sys.path.insert(0, os.path.join(here, "..", "hosts"))

import apprig  # noqa: E402
import host_test  # noqa: E402
from apprig import HarnessError  # noqa: E402

APP_ID = "co.orbelle.lummidi"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def run(argv, env=None, timeout=120, what=None, ok=(0,)):
    r = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    if r.returncode not in ok:
        raise HarnessError(f"{what or argv[0]} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    return r.stdout + r.stderr


def build_package(args, rig):
    out = os.path.join(rig.root, "package")
    run(["cpack", "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out],
        timeout=600, what="cpack")
    debs = glob.glob(os.path.join(out, "*.deb"))
    if len(debs) != 1:
        raise HarnessError(f"cpack made {debs}")
    print(f"built {os.path.basename(debs[0])} ({os.path.getsize(debs[0]) // 1024} KiB)")
    return debs[0]


def check_lintian(deb):
    report = run(["lintian", "--tag-display-limit", "0", deb], timeout=300, ok=(0, 1, 2))
    findings = [line for line in report.splitlines() if re.match(r"^[EW]: ", line)]
    for line in findings:
        print("  " + line)
    errors = [line for line in findings if line.startswith("E: ")]
    if errors:
        raise HarnessError("lintian reports errors:\n" + "\n".join(errors))
    print(f"lintian: no errors ({len(findings)} warnings)")


def check_dependencies(deb):
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).strip()
    # Computed by dpkg-shlibdeps from what the binaries link, with their versions.
    for lib in ("libc6", "libasound2", "libfreetype6", "libstdc++6"):
        if not re.search(rf"(^|, ){re.escape(lib)} \(>= [^)]+\)", depends):
            raise HarnessError(f"the package does not depend on {lib}: {depends}")
    print(f"Depends: {depends}")


def unpack(deb, rig):
    root = os.path.join(rig.root, "root")
    run(["dpkg-deb", "-x", deb, root])
    return root


def check_render(args, rig, root):
    render = os.path.join(root, "usr", "bin", "lummidi-render")
    version = run([render, "--version"]).strip()
    if version != f"lummidi-render {args.version}":
        raise HarnessError(f"lummidi-render --version says {version!r}")
    wav = host_test.write_melody(os.path.join(rig.root, "melody.wav"), host_test.MELODY_A)
    os.makedirs(os.path.join(rig.root, "built"))
    os.makedirs(os.path.join(rig.root, "packaged"))
    built = host_test.render_events(argparse.Namespace(render=args.render), wav, os.path.join(rig.root, "built"))
    packaged = host_test.render_events(argparse.Namespace(render=render), wav, os.path.join(rig.root, "packaged"))
    if not built or packaged != built:
        raise HarnessError(f"the packaged lummidi-render sends {len(packaged)} events, the build's {len(built)}")
    print(f"{version} from the unpacked package; it transcribes a melody into the build's {len(built)} events")


def check_lv2(args, rig, root):
    rig.start_jack()
    env = rig.base_env()
    env["LV2_PATH"] = os.path.join(root, "usr", "lib", "lv2")
    listed = run(["lv2ls"], env).split()
    if listed != [host_test.LV2_URI]:
        raise HarnessError(f"lv2ls with LV2_PATH at the package lists {listed}")
    jalv = host_test.start_jalv(rig, args, "packaged", env=env)
    host_test.find_port(rig, r"packaged:out", 30)
    host_test.find_port(rig, r"packaged:audio_in_1")
    host_test.stop_jalv(rig, jalv)
    print("lv2ls lists the packaged LV2; jalv loads it on JACK (ports packaged:audio_in_1 and packaged:out)")


def check_desktop(root):
    share = os.path.join(root, "usr", "share")
    entry = os.path.join(share, "applications", f"{APP_ID}.desktop")
    metainfo = os.path.join(share, "metainfo", f"{APP_ID}.metainfo.xml")
    run(["desktop-file-validate", entry])
    run(["appstreamcli", "validate", "--no-net", "--explain", metainfo], what="appstreamcli validate")
    with open(entry) as f:
        keys = dict(line.strip().split("=", 1) for line in f if "=" in line)
    if set(keys["Categories"].rstrip(";").split(";")) != {"AudioVideo", "Audio", "Midi"}:
        raise HarnessError(f"the desktop entry's categories are {keys['Categories']}")
    if not os.access(os.path.join(root, "usr", "bin", keys["Exec"].split()[0]), os.X_OK):
        raise HarnessError(f"the desktop entry runs {keys['Exec']}, which the package does not hold")
    icons = os.path.join(share, "icons", "hicolor")
    wanted = [os.path.join(icons, "scalable", "apps", f"{keys['Icon']}.svg")]
    wanted += [os.path.join(icons, f"{s}x{s}", "apps", f"{keys['Icon']}.png") for s in ICON_SIZES]
    missing = [p for p in wanted if not os.path.isfile(p)]
    if missing:
        raise HarnessError(f"icons missing: {missing}")
    for s in ICON_SIZES:
        path = os.path.join(icons, f"{s}x{s}", "apps", f"{keys['Icon']}.png")
        described = run(["file", "-b", path])
        if f"{s} x {s}" not in described:
            raise HarnessError(f"{path} is {described}")
    print(f"desktop entry and metainfo validate; {keys['Exec']} and the icon in {len(wanted)} forms are packaged")


def check_manual_pages(root):
    for page, name in (("lummidi.1.gz", "lummidi"), ("lummidi-render.1.gz", "lummidi-render")):
        path = os.path.join(root, "usr", "share", "man", "man1", page)
        env = dict(os.environ, MANWIDTH="80")
        # Without a terminal man overstrikes bold letters (X backspace X): the plain text.
        text = re.sub(r".\x08", "", run(["man", "-l", path], env))
        if not re.search(rf"^NAME\n\s+{re.escape(name)} - \S", text, re.M):
            raise HarnessError(f"man -l {page} shows no NAME line:\n{text[:400]}")
        if "lummidi-render" in name and "--align-live" not in text:
            raise HarnessError(f"{page} does not describe --align-live")
        print(f"man -l {page}: {len(text.splitlines())} lines")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build folder whose package is made")
    parser.add_argument("--render", required=True, help="lummidi-render of the same build")
    parser.add_argument("--version", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder and its logs")
    args = parser.parse_args()
    os.makedirs(args.artefacts, exist_ok=True)

    started = time.monotonic()
    rig = apprig.Rig(args.artefacts, "package")
    ok = False
    try:
        deb = build_package(args, rig)
        check_lintian(deb)
        check_dependencies(deb)
        root = unpack(deb, rig)
        check_render(args, rig, root)
        check_desktop(root)
        check_manual_pages(root)
        check_lv2(args, rig, root)
        ok = True
    except Exception as e:
        host_test.report_failure(rig, e)
    finally:
        rig.close(keep_files=args.keep)
    print(f"package: {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
