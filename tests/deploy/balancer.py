"""HAProxy configurations for the deployment tests and benchmarks: TCP frontends in front of
`corvane serve` hosts, PROXY v2 to the hosts, and a health check that expects the greeting
(sent with a PROXY v2 LOCAL header, so the hosts see the balancer's own address)."""


def haproxy_config(frontends, backends, maxconn=512, check="inter 300ms fall 2 rise 2", redispatch=True):
    """frontends: {name: (bind address:port, backend)}; backends: {name: [(server, address:port)]}."""
    text = f"global\n    maxconn {maxconn}\ndefaults\n    mode tcp\n    timeout connect 2s\n" \
           "    timeout client 30s\n    timeout server 30s\n"
    if redispatch:
        text += "    retries 2\n    option redispatch\n"
    for name, (bind, backend) in frontends.items():
        text += f"frontend {name}\n    bind {bind}\n    default_backend {backend}\n"
    for name, servers in backends.items():
        text += (f"backend {name}\n    balance roundrobin\n    option tcp-check\n"
                 "    tcp-check expect rstring ^\\+OK\n    tcp-check send QUIT\\r\\n\n"
                 f"    default-server send-proxy-v2 check-send-proxy check {check}\n")
        text += "".join(f"    server {server} {address}\n" for server, address in servers)
    return text
