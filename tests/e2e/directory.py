"""A private OpenLDAP server for end-to-end tests: Debian's slapd with a configuration of its
own in a temporary directory, an mdb database loaded from LDIF, a certificate made for
127.0.0.1, listening on loopback only (ldap:// and ldaps://), started and stopped by the test.
Every wait is bounded."""

import os
import shutil
import socket
import subprocess
import time

SLAPD = "/usr/sbin/slapd"
SUFFIX = "dc=example,dc=com"
PEOPLE = "ou=people," + SUFFIX
ADMIN_DN = "cn=admin," + SUFFIX
ADMIN_PASSWORD = "admin-secret"
SERVICE_DN = "cn=service," + SUFFIX
SERVICE_PASSWORD = "service-secret"
SCHEMAS = ["core", "cosine", "inetorgperson", "nis"]


def available():
    """Why the directory tests cannot run here, or None."""
    for program in (SLAPD, "/usr/sbin/slapadd", "/usr/bin/ldapmodify", "/usr/sbin/slappasswd", "/usr/bin/openssl"):
        if not os.path.exists(program):
            return f"{program} is not installed (scripts/setup.sh installs slapd and ldap-utils)"
    return None


def hashed(password):
    """An {SSHA} userPassword for `password`."""
    return subprocess.run(["/usr/sbin/slappasswd", "-h", "{SSHA}", "-s", password], check=True,
                          capture_output=True, text=True, timeout=30).stdout.strip()


def person(uid, password, mails=(), password_value=None):
    lines = [f"dn: uid={uid},{PEOPLE}", "objectClass: inetOrgPerson", f"uid: {uid}", f"cn: {uid}", f"sn: {uid}",
             f"userPassword: {password_value or hashed(password)}"]
    lines += [f"mail: {m}" for m in mails]
    return "\n".join(lines) + "\n"


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 and localhost: (certificate, key)."""
    crt, key = os.path.join(folder, "ldap.crt"), os.path.join(folder, "ldap.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", crt,
                    "-subj", "/CN=127.0.0.1", "-days", "2",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True, timeout=60)
    return crt, key


class Slapd:
    def __init__(self, folder, ldap_port, ldaps_port, people):
        """`people`: LDIF entries (person()) below ou=people."""
        self.folder = folder
        self.ldap_port, self.ldaps_port = ldap_port, ldaps_port
        self.db = os.path.join(folder, "db")
        os.makedirs(self.db, exist_ok=True)
        self.cert, self.key = make_certificate(folder)
        self.conf = os.path.join(folder, "slapd.conf")
        includes = "".join(f"include /etc/ldap/schema/{s}.schema\n" for s in SCHEMAS)
        with open(self.conf, "w") as f:
            f.write(includes + f"""modulepath /usr/lib/ldap
moduleload back_mdb
pidfile {folder}/slapd.pid
argsfile {folder}/slapd.args
TLSCertificateFile {self.cert}
TLSCertificateKeyFile {self.key}
database mdb
maxsize 16777216
suffix "{SUFFIX}"
rootdn "{ADMIN_DN}"
rootpw {ADMIN_PASSWORD}
directory {self.db}
access to attrs=userPassword
  by dn.exact="{SERVICE_DN}" read
  by anonymous auth
  by * none
access to * by * read
""")
        base = f"""dn: {SUFFIX}
objectClass: dcObject
objectClass: organization
dc: example
o: Example

dn: {PEOPLE}
objectClass: organizationalUnit
ou: people

dn: {SERVICE_DN}
objectClass: simpleSecurityObject
objectClass: organizationalRole
cn: service
userPassword: {hashed(SERVICE_PASSWORD)}

"""
        ldif = os.path.join(folder, "data.ldif")
        with open(ldif, "w") as f:
            f.write(base + "\n".join(people))
        subprocess.run(["/usr/sbin/slapadd", "-f", self.conf, "-l", ldif], check=True, capture_output=True,
                       timeout=60)
        self.proc = None

    @property
    def ldap_uri(self):
        return f"ldap://127.0.0.1:{self.ldap_port}"

    @property
    def ldaps_uri(self):
        return f"ldaps://127.0.0.1:{self.ldaps_port}"

    def start(self):
        urls = f"ldap://127.0.0.1:{self.ldap_port}/ ldaps://127.0.0.1:{self.ldaps_port}/"
        # -d 0: in the foreground (the test owns the process), without debug output.
        log = os.path.join(self.folder, "slapd.log")
        with open(log, "a") as out:
            self.proc = subprocess.Popen([SLAPD, "-f", self.conf, "-h", urls, "-d", "0"], stdout=subprocess.DEVNULL,
                                         stderr=out)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                with open(log) as f:
                    raise AssertionError("slapd ended at start: " + f.read())
            if all(self._answers(p) for p in (self.ldap_port, self.ldaps_port)):
                return self
            time.sleep(0.1)
        raise AssertionError("slapd did not listen within 20 s")

    @staticmethod
    def _answers(port):
        with socket.socket() as s:
            s.settimeout(1)
            return s.connect_ex(("127.0.0.1", port)) == 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc = None

    def modify(self, ldif):
        """Applies an LDIF change as the directory's administrator."""
        subprocess.run(["/usr/bin/ldapmodify", "-x", "-H", self.ldap_uri, "-D", ADMIN_DN, "-w", ADMIN_PASSWORD],
                       input=ldif, check=True, capture_output=True, text=True, timeout=30)

    def add(self, ldif):
        subprocess.run(["/usr/bin/ldapadd", "-x", "-H", self.ldap_uri, "-D", ADMIN_DN, "-w", ADMIN_PASSWORD],
                       input=ldif, check=True, capture_output=True, text=True, timeout=30)

    def set_password(self, uid, password):
        self.modify(f"dn: uid={uid},{PEOPLE}\nchangetype: modify\nreplace: userPassword\n"
                    f"userPassword: {hashed(password)}\n")

    def delete(self, uid):
        subprocess.run(["/usr/bin/ldapdelete", "-x", "-H", self.ldap_uri, "-D", ADMIN_DN, "-w", ADMIN_PASSWORD,
                        f"uid={uid},{PEOPLE}"], check=True, capture_output=True, text=True, timeout=30)

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.folder, True)
