"""The demo customer's sites and how their state moves over time.

Everything is computed from the clock: the same minute gives the same picture on every request,
and the state changes every few seconds as a real fleet's would (links degrade and recover,
alerts open and clear). No data is downloaded or stored.
"""

import hashlib
import math
import random
import time
from dataclasses import dataclass

TICK_SECONDS = 6  # the fleet's state moves on every tick


@dataclass(frozen=True)
class Site:
    id: str
    name: str
    city: str
    cameras: tuple
    fragility: float  # how often the link has trouble, 0..1


SITES = (
    Site("hq", "Head office", "Rotterdam", ("Lobby", "Car park"), 0.05),
    Site("dc1", "Distribution centre", "Venlo", ("Dock 1", "Dock 4", "Yard"), 0.15),
    Site("st12", "Store 12", "Utrecht", ("Entrance", "Tills"), 0.25),
    Site("st31", "Store 31", "Eindhoven", ("Entrance",), 0.35),
    Site("wh2", "Cold store", "Zwolle", ("Gate", "Loading bay"), 0.2),
    Site("sub7", "Pumping station 7", "Lelystad", ("Perimeter",), 0.45),
)

ALERT_KINDS = (
    ("critical", "Uplink flapping", "The uplink went down {n} times in the last hour"),
    ("warning", "Packet loss", "{n}% packet loss on the uplink"),
    ("warning", "Motion after hours", "Motion detected on {camera}"),
    ("info", "Camera reconnected", "{camera} is streaming again"),
    ("warning", "Door held open", "Service door open for {n} min"),
)


def _rng(*parts):
    seed = hashlib.sha256("/".join(map(str, parts)).encode()).digest()
    return random.Random(int.from_bytes(seed[:8], "big"))


def link_state(site, tick):
    """"up", "degraded" or "down", with a latency in milliseconds (None when down)."""
    # Trouble comes in spells of a few ticks, so a link does not flicker on every refresh.
    spell = tick // 5
    roll = _rng(site.id, "link", spell).random()
    if roll < site.fragility * 0.35:
        return "down", None
    base = 12 + _rng(site.id, "base").randint(0, 29)
    jitter = _rng(site.id, "latency", tick).uniform(0, 8)
    if roll < site.fragility:
        return "degraded", round(base * 6 + jitter * 10)
    return "up", round(base + jitter)


def alerts(tick, now):
    """The open alerts at this tick: each lives for a while after it was raised."""
    found = []
    for age in range(0, 40):
        raised = tick - age
        rng = _rng("alert", raised)
        if rng.random() > 0.35:
            continue
        site = rng.choice(SITES)
        severity, title, text = rng.choice(ALERT_KINDS)
        lifetime = rng.randint(4, 30)
        if age > lifetime:
            continue
        found.append({
            "id": f"a{raised}",
            "site": site.id,
            "siteName": site.name,
            "severity": severity,
            "title": title,
            "text": text.format(n=rng.randint(2, 40), camera=rng.choice(site.cameras)),
            "raisedAt": int(now - age * TICK_SECONDS),
        })
    return found


def snapshot(now=None):
    now = time.time() if now is None else now
    tick = int(now // TICK_SECONDS)
    open_alerts = alerts(tick, now)
    sites = []
    for site in SITES:
        state, latency = link_state(site, tick)
        # A site whose link is down has its down alert, whatever else the dice said.
        if state == "down" and not any(a["site"] == site.id and a["title"] == "Link down"
                                       for a in open_alerts):
            open_alerts.insert(0, {"id": f"down-{site.id}-{tick // 5}", "site": site.id,
                                   "siteName": site.name, "severity": "critical",
                                   "title": "Link down",
                                   "text": "No heartbeat from the site router",
                                   "raisedAt": int((tick // 5) * 5 * TICK_SECONDS)})
        sites.append({
            "id": site.id, "name": site.name, "city": site.city, "link": state,
            "latencyMs": latency,
            "cameras": [{"id": str(i), "name": name} for i, name in enumerate(site.cameras)],
            "alerts": sum(1 for a in open_alerts if a["site"] == site.id),
        })
    order = {"critical": 0, "warning": 1, "info": 2}
    open_alerts.sort(key=lambda a: (order[a["severity"]], -a["raisedAt"]))
    return {"generatedAt": int(now), "tick": tick, "sites": sites, "alerts": open_alerts}


def camera_svg(site_id, camera_index, now=None):
    """A camera picture drawn for this moment: sky by time of day, the site's buildings, a
    vehicle that moves across the frame, the usual overlay of name and time."""
    now = time.time() if now is None else now
    site = next((s for s in SITES if s.id == site_id), None)
    if site is None or not 0 <= camera_index < len(site.cameras):
        return None
    camera = site.cameras[camera_index]
    rng = _rng(site_id, camera_index)
    local = time.localtime(now)
    hour = local.tm_hour + local.tm_min / 60
    daylight = max(0.0, math.sin((hour - 6) / 12 * math.pi))
    sky_top = _mix((12, 20, 40), (92, 150, 210), daylight)
    sky_bottom = _mix((30, 40, 60), (190, 215, 235), daylight)
    ground = _mix((25, 28, 30), (90, 96, 92), daylight)
    w, h = 320, 180
    shapes = []
    x = -10
    while x < w:
        bw, bh = rng.randint(40, 90), rng.randint(40, 110)
        shade = _mix((20, 24, 30), (120, 126, 134), daylight * rng.uniform(0.6, 1))
        shapes.append(f'<rect x="{x}" y="{130 - bh}" width="{bw}" height="{bh}" fill="{shade}"/>')
        for wy in range(130 - bh + 8, 122, 14):
            for wx in range(x + 6, x + bw - 8, 12):
                lit = rng.random() < (0.7 - daylight * 0.6)
                colour = "#f4d27a" if lit else _mix((40, 48, 58), (150, 170, 185), daylight)
                shapes.append(f'<rect x="{wx}" y="{wy}" width="6" height="7" fill="{colour}"/>')
        x += bw + rng.randint(0, 12)
    period = rng.uniform(18, 40)
    car_x = ((now / period) % 1.0) * (w + 80) - 60
    car = (f'<g transform="translate({car_x:.1f},140)"><rect width="46" height="14" rx="4" '
           f'fill="{rng.choice(["#c0392b", "#2c3e50", "#ecf0f1", "#16a085"])}"/>'
           f'<rect x="8" y="-8" width="26" height="10" rx="3" fill="#34495e"/>'
           f'<circle cx="10" cy="15" r="4" fill="#111"/><circle cx="36" cy="15" r="4" fill="#111"/></g>')
    stamp = time.strftime("%Y-%m-%d %H:%M:%S", local)
    noise_seed = int(now) % 97
    return f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {w} {h}" width="{w}" height="{h}">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="{sky_top}"/><stop offset="1" stop-color="{sky_bottom}"/></linearGradient>
<filter id="grain"><feTurbulence type="fractalNoise" baseFrequency="0.9" numOctaves="1" seed="{noise_seed}"/><feColorMatrix values="0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0 0.5 0 0 0 0.08 0"/></filter>
</defs>
<rect width="{w}" height="{h}" fill="url(#sky)"/>
{''.join(shapes)}
<rect y="130" width="{w}" height="{h - 130}" fill="{ground}"/>
<line x1="0" y1="152" x2="{w}" y2="152" stroke="#d9d9d9" stroke-dasharray="14 10" stroke-opacity="0.5"/>
{car}
<rect width="{w}" height="{h}" filter="url(#grain)"/>
<rect x="0" y="0" width="{w}" height="18" fill="#000" fill-opacity="0.45"/>
<text x="6" y="13" font-family="DejaVu Sans Mono, monospace" font-size="10" fill="#fff">{site.name} · {camera}</text>
<text x="{w - 6}" y="13" text-anchor="end" font-family="DejaVu Sans Mono, monospace" font-size="10" fill="#fff">{stamp}</text>
<circle cx="{w - 10}" cy="{h - 10}" r="4" fill="#e74c3c"><animate attributeName="opacity" values="1;0.2;1" dur="1.6s" repeatCount="indefinite"/></circle>
</svg>"""


def _mix(a, b, t):
    r, g, bl = (round(x + (y - x) * t) for x, y in zip(a, b))
    return f"#{r:02x}{g:02x}{bl:02x}"
