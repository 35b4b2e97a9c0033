"""The deployment settings of the build under test and the host names the tests use."""

DOMAIN = "parvell.localhost"
APP_HOST = "app." + DOMAIN
WEBAPP_URL = f"https://{APP_HOST}/"
UPDATE_URL = f"https://{DOMAIN}/downloads/latest.json"
IDENTIFIER = "net.parvell.desktop"
PRODUCT_NAME = "Parvell"
USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
              "(KHTML, like Gecko) Chrome/124.0.0.0 Safari/537.36 ParvellDesktop/1.0.0")

# Subdomains of the service that tests may serve, and look-alike hosts that must not be taken
# for the service. All of them resolve to the loopback address inside the test namespace and
# are covered by the test certificate.
SUBDOMAINS = ["app", "www", "other", "cdn", "downloads"]
LOOKALIKE_HOSTS = ["evilparvell.localhost", "parvell.localhost.evil.example",
                   "app.parvell.localhost.evil.example", "evil.example"]


def all_hosts():
    return [DOMAIN] + [f"{s}.{DOMAIN}" for s in SUBDOMAINS] + LOOKALIKE_HOSTS


def certificate_names():
    return [DOMAIN, f"*.{DOMAIN}"] + LOOKALIKE_HOSTS
