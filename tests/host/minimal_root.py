"""A minimal Debian root of the release this machine runs (mmdebstrap
--variant=minbase from the machine's own package mirror), for installing the
package with nothing around it but what its dependencies pull in.

The root's tarball is made once and kept in a cache (KERAUNEL_TEST_CACHE,
default /var/cache/keraunel-test), remade when older than a week; so are the
packages apt downloads into it. Each MinimalRoot unpacks a fresh copy.
Commands run chrooted inside a private mount namespace (unshare), so the
/dev, /proc and X socket mounts vanish with the command, whatever happens to
the test. Needs root."""
import fcntl
import os
import shutil
import subprocess
import tempfile
import time

CACHE_DIR = os.environ.get("KERAUNEL_TEST_CACHE", "/var/cache/keraunel-test")
MAX_AGE = 7 * 24 * 3600


def os_release():
    fields = {}
    with open("/etc/os-release") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            fields[key] = value.strip('"')
    return fields


def mirror(codename):
    """The URI of the machine's Debian mirror for `codename`, read from its
    apt sources (deb822 files first, then one-line lists)."""
    d = "/etc/apt/sources.list.d"
    for name in sorted(os.listdir(d)) if os.path.isdir(d) else []:
        if not name.endswith(".sources"):
            continue
        with open(os.path.join(d, name)) as f:
            for stanza in f.read().split("\n\n"):
                fields = {}
                for line in stanza.splitlines():
                    if line and not line.startswith(("#", " ")) and ":" in line:
                        key, _, value = line.partition(":")
                        fields[key.strip().lower()] = value.split()
                if codename in fields.get("suites", []) and "deb" in fields.get("types", []):
                    return fields["uris"][0]
    for path in ["/etc/apt/sources.list", *(os.path.join(d, n) for n in sorted(os.listdir(d))
                                            if n.endswith(".list"))]:
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    words = [w for w in line.split() if not w.startswith("[")]
                    if len(words) >= 3 and words[0] == "deb" and words[2] == codename:
                        return words[1]
    raise RuntimeError(f"no apt source for {codename} on this machine")


def _run(args, timeout, input=None):
    r = subprocess.run(args, capture_output=True, text=True, timeout=timeout, input=input)
    if r.returncode != 0:
        raise RuntimeError(f"{' '.join(args)} failed ({r.returncode}):\n{r.stdout[-3000:]}\n{r.stderr[-3000:]}")
    return r


class _CacheLock:
    """The cache is shared by concurrent runs: one at a time makes the
    tarball or uses the package cache."""

    def __enter__(self):
        os.makedirs(os.path.join(CACHE_DIR, "archives", "partial"), exist_ok=True)
        self.f = open(os.path.join(CACHE_DIR, "lock"), "w")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        self.f.close()


def tarball():
    """The cached minbase tarball of this machine's release, made when
    missing or stale; returns (path, seconds spent making it)."""
    release = os_release()
    codename = release.get("VERSION_CODENAME")
    if release.get("ID") != "debian" or not codename:
        raise RuntimeError(f"not a Debian release with a code name: {release}")
    arch = _run(["dpkg", "--print-architecture"], 30).stdout.strip()
    path = os.path.join(CACHE_DIR, f"{codename}-{arch}-minbase.tar")
    with _CacheLock():
        if os.path.exists(path) and time.time() - os.path.getmtime(path) < MAX_AGE:
            return path, 0.0
        if not shutil.which("mmdebstrap"):
            raise RuntimeError("mmdebstrap is missing (tools/install-deps.sh test)")
        started = time.monotonic()
        part = path[:-len(".tar")] + ".part.tar"  # mmdebstrap reads the format from the name
        _run(["mmdebstrap", "--quiet", "--variant=minbase", "--mode=root", codename, part,
              mirror(codename)], 1200)
        os.replace(part, path)
        return path, time.monotonic() - started


class MinimalRoot:
    """A fresh copy of the minimal root in a temporary directory."""

    def __init__(self):
        self.tarball, self.made_in = tarball()
        self.dir = tempfile.mkdtemp(prefix="keraunel-minroot-")
        try:
            _run(["tar", "-xf", self.tarball, "-C", self.dir], 300)
            shutil.copy("/etc/resolv.conf", os.path.join(self.dir, "etc", "resolv.conf"))
        except BaseException:
            self.remove()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()

    def remove(self):
        # Mounts live only in the namespaces of commands that have ended,
        # so nothing under the root is mounted any more.
        shutil.rmtree(self.dir, ignore_errors=True)

    def command(self, args, binds=(), env=None):
        """argv that runs `args` chrooted in the root with /dev, /proc and
        each (host directory, path in the root) of `binds` mounted, in a
        mount namespace of its own, and `env` as its whole environment.
        unshare, sh and chroot each exec the next: the process started is
        the program itself, to be signalled as such."""
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root", "LANG": "C.UTF-8", **(env or {})}
        mounts = ["mount --rbind /dev \"$R/dev\"", "mount -t proc proc \"$R/proc\""]
        for i, (host, inside) in enumerate(binds):
            mounts.append(f"mkdir -p \"$R{inside}\" && mount --bind \"$B{i}\" \"$R{inside}\"")
        script = "set -e; " + "; ".join(mounts) + "; exec chroot \"$R\" env -i \"$@\""
        binds_env = [f"B{i}={host}" for i, (host, _) in enumerate(binds)]
        return ["env", f"R={self.dir}", *binds_env, "unshare", "--mount", "--propagation", "private",
                "sh", "-c", script, "sh", *(f"{k}={v}" for k, v in env.items()), *args]

    def run(self, args, timeout, binds=(), env=None):
        return _run(self.command(args, binds, env), timeout)

    def apt_install(self, deb):
        """apt-get install ./<deb> in the root, without recommended
        packages: what the package's Depends bring must be enough. Returns
        the seconds it took."""
        started = time.monotonic()
        inside = "/tmp/" + os.path.basename(deb)
        shutil.copy(deb, self.dir + inside)
        apt_env = {"DEBIAN_FRONTEND": "noninteractive"}
        with _CacheLock():
            archives = [(os.path.join(CACHE_DIR, "archives"), "/var/cache/apt/archives")]
            self.run(["apt-get", "update", "-q"], 600, archives, apt_env)
            self.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", inside], 1200,
                     archives, apt_env)
        return time.monotonic() - started
