"""The REST API over TLS on some seeds: a CA made for the run, a certificate for the REST API's
host signed by it, and the service run in a user and mount namespace of its own whose system CA
bundle holds that CA besides the system's (the service trusts the system bundle only)."""

import os
import random
import shutil
import ssl
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
TRUSTING = 'mount --bind "$1" ' + SYSTEM_BUNDLE + ' && shift && exec "$@"'


def drawn(seed):
    """Whether the seed's run speaks TLS: about every second seed."""
    return random.Random(seed * 7919 + 17).random() < 0.5


class Tls:
    def __init__(self, top, host, seed, user=None):
        self.folder = os.path.join(top, "pki")
        self.context = None  # the fault server's, when the run speaks TLS
        self.bundle = os.path.join(self.folder, "bundle.pem")
        self.why = None if drawn(seed) else "plain HTTP on this seed"
        if self.why is None:
            self.why = self._make(top, host, user)

    def speaks(self):
        return self.why is None

    def why_not(self):
        return self.why

    def prefix(self):
        """The command that runs the service trusting the run's CA."""
        return trusting(self.bundle) if self.speaks() else []

    def _make(self, top, host, user):
        if not (shutil.which("openssl") and shutil.which("unshare") and os.path.exists(SYSTEM_BUNDLE)):
            return "TLS needs openssl, unshare and a system CA bundle"
        os.makedirs(self.folder)

        def openssl(*args):
            subprocess.run(["openssl", *args], cwd=self.folder, check=True, capture_output=True)

        try:
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=corvantis chaos CA",
                    "-keyout", "ca.key", "-out", "ca.pem")
            openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", "server.key",
                    "-out", "server.csr")
            with open(os.path.join(self.folder, "ext"), "w") as f:
                f.write(f"subjectAltName={'IP' if host[0].isdigit() else 'DNS'}:{host}\n")
            openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                    "-days", "2", "-extfile", "ext", "-out", "server.pem")
        except subprocess.CalledProcessError as e:
            return f"the run's certificates could not be made: {e.stderr.decode(errors='replace').strip()}"
        with open(SYSTEM_BUNDLE, "rb") as system, open(os.path.join(self.folder, "ca.pem"), "rb") as ca, \
                open(self.bundle, "wb") as bundle:
            bundle.write(system.read() + ca.read())
        for path, mode in ((top, 0o755), (self.folder, 0o755), (self.bundle, 0o644)):
            os.chmod(path, mode)  # the service's user reads the bundle
        # The namespace must be open to the service's user (a container may forbid user namespaces).
        tried = subprocess.run(trusting(self.bundle) + ["true"], user=user, capture_output=True, text=True)
        if tried.returncode != 0:
            return f"no mount namespace for the service: {tried.stderr.strip()}"
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(os.path.join(self.folder, "server.pem"), os.path.join(self.folder, "server.key"))
        return None


def trusting(bundle):
    """Runs a command in a user and mount namespace of its own whose system CA bundle is `bundle`:
    the service's user is root there, and the same user outside, for files and signals alike."""
    return ["unshare", "-U", "-r", "-m", "sh", "-c", TRUSTING, "sh", bundle]
