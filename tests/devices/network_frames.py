# Frames a guest on the virtual network would send, built by scapy, and a scapy reading of the
# router's answers.
#   network_frames.py frames        -> one "label hex" line per guest frame
#   network_frames.py check PCAP    -> parses the answers in PCAP; prints OK or what is wrong
import sys
import logging

logging.getLogger("scapy.runtime").setLevel(logging.ERROR)
from scapy.all import ARP, BOOTP, DHCP, DNS, DNSQR, ICMP, IP, TCP, UDP, Ether, Raw, rdpcap  # noqa: E402

GUEST_MAC = "00:c0:d0:35:05:82"
ROUTER_MAC = "43:45:53:53:4e:41"
GUEST = "10.0.2.15"
ROUTER = "10.0.2.2"
SEQ = 1000


def tcp(dst, flags, seq, ack=0, payload=b"", options=None, dport=23):
    e = Ether(src=GUEST_MAC, dst=ROUTER_MAC) / IP(src=GUEST, dst=dst, id=7) / TCP(
        sport=1025, dport=dport, flags=flags, seq=seq, ack=ack, window=8192, options=options or [])
    return e / Raw(payload) if payload else e


def frames():
    bootp = dict(chaddr=bytes.fromhex("00c0d0350582"), xid=0x12345678)
    dhcp_base = Ether(src=GUEST_MAC, dst="ff:ff:ff:ff:ff:ff") / IP(src="0.0.0.0", dst="255.255.255.255") / UDP(
        sport=68, dport=67)
    syn_ack = 0x038E8B73 + 1
    return [
        ("arp_router", Ether(src=GUEST_MAC, dst="ff:ff:ff:ff:ff:ff") / ARP(
            hwsrc=GUEST_MAC, psrc=GUEST, pdst=ROUTER)),
        ("arp_alias", Ether(src=GUEST_MAC, dst="ff:ff:ff:ff:ff:ff") / ARP(
            hwsrc=GUEST_MAC, psrc=GUEST, pdst="10.0.2.172")),
        ("arp_guest", Ether(src=GUEST_MAC, dst="ff:ff:ff:ff:ff:ff") / ARP(
            hwsrc=GUEST_MAC, psrc=GUEST, pdst=GUEST)),
        ("dhcp_discover", dhcp_base / BOOTP(**bootp) / DHCP(options=[("message-type", "discover"), "end"])),
        ("dhcp_request", dhcp_base / BOOTP(**bootp) / DHCP(options=[
            ("message-type", "request"), ("requested_addr", GUEST), ("server_id", ROUTER),
            ("lease_time", 3600), "end"])),
        ("dns", Ether(src=GUEST_MAC, dst=ROUTER_MAC) / IP(src=GUEST, dst=ROUTER) / UDP(sport=1030, dport=53) / DNS(
            rd=1, qd=DNSQR(qname="a1.b2"))),
        ("syn", tcp(ROUTER, "S", SEQ, options=[("MSS", 1460), ("WScale", 2)])),
        ("ack", tcp(ROUTER, "A", SEQ + 1, syn_ack)),
        ("data1", tcp(ROUTER, "PA", SEQ + 1, syn_ack, bytes(range(100)))),
        ("data2", tcp(ROUTER, "PA", SEQ + 101, syn_ack, bytes(range(100, 200)))),
        ("fin", tcp(ROUTER, "FA", SEQ + 201, syn_ack)),
        ("rst", tcp(ROUTER, "R", SEQ + 202)),
        ("syn_alias", tcp("10.0.2.172", "S", 5000, dport=80)),
        ("syn_remote", tcp("192.168.1.1", "S", 6000, dport=80)),
        ("udp_other", Ether(src=GUEST_MAC, dst=ROUTER_MAC) / IP(src=GUEST, dst=ROUTER) / UDP(
            sport=1031, dport=1234) / Raw(b"hello")),
        ("icmp_echo", Ether(src=GUEST_MAC, dst=ROUTER_MAC) / IP(src=GUEST, dst=ROUTER) / ICMP() / Raw(b"ping")),
    ]


def check(path):
    errors = []
    answers = [p for p in rdpcap(path) if p[Ether].src == ROUTER_MAC]
    arps = [p for p in answers if ARP in p]
    if [(a[ARP].op, a[ARP].hwsrc, a[ARP].psrc, a[ARP].pdst) for a in arps] != [
            (2, ROUTER_MAC, ROUTER, GUEST), (2, ROUTER_MAC, "10.0.2.172", GUEST)]:
        errors.append("ARP replies: %r" % [a.summary() for a in arps])
    dhcps = [p for p in answers if DHCP in p]
    got = []
    for d in dhcps:
        opts = dict(o for o in d[DHCP].options if isinstance(o, tuple))
        got.append((d[BOOTP].yiaddr, d[BOOTP].xid, opts.get("message-type"), opts.get("lease_time"),
                    opts.get("subnet_mask"), opts.get("router"), opts.get("name_server"), opts.get("server_id")))
    want = [(GUEST, 0x12345678, t, lease, "255.255.255.0", ROUTER, ROUTER, ROUTER) for t, lease in ((2, 65535), (5, 3600))]
    if got != want:
        errors.append("DHCP replies: %r" % got)
    tcps = [(p[TCP].flags.value, p[TCP].seq, p[TCP].ack) for p in answers if TCP in p]
    want = [(0x12, 0x038E8B73, SEQ + 1), (0x10, 0x038E8B74, SEQ + 101), (0x10, 0x038E8B74, SEQ + 201),
            (0x10, 0x038E8B74, SEQ + 202)]
    if tcps != want:
        errors.append("TCP answers: %r" % tcps)
    print("OK" if not errors else "\n".join(errors))


if __name__ == "__main__":
    if sys.argv[1] == "frames":
        for label, pkt in frames():
            print(label, bytes(pkt).hex())
    else:
        check(sys.argv[2])
