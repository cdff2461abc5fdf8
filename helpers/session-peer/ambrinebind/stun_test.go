package ambrinebind

import (
	"encoding/binary"
	"errors"
	"net/netip"
	"testing"
)

var testID = transactionID{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}

type attr struct {
	typ   uint16
	value []byte
}

// answer builds a STUN message; the message length is right unless a case overrides it.
func answer(typ uint16, id transactionID, attrs ...attr) []byte {
	b := make([]byte, headerSize)
	binary.BigEndian.PutUint16(b[0:], typ)
	binary.BigEndian.PutUint32(b[4:], magicCookie)
	copy(b[8:], id[:])
	for _, a := range attrs {
		h := make([]byte, 4)
		binary.BigEndian.PutUint16(h[0:], a.typ)
		binary.BigEndian.PutUint16(h[2:], uint16(len(a.value)))
		b = append(b, h...)
		b = append(b, a.value...)
		for len(b)%4 != 0 {
			b = append(b, 0)
		}
	}
	binary.BigEndian.PutUint16(b[2:], uint16(len(b)-headerSize))
	return b
}

// xorMapped encodes ap as an XOR-MAPPED-ADDRESS value for the transaction id.
func xorMapped(ap netip.AddrPort, id transactionID) attr {
	v := []byte{0, familyIPv4, 0, 0}
	binary.BigEndian.PutUint16(v[2:], ap.Port()^uint16(magicCookie>>16))
	key := make([]byte, 16)
	binary.BigEndian.PutUint32(key, magicCookie)
	copy(key[4:], id[:])
	a := ap.Addr().AsSlice()
	if ap.Addr().Is6() {
		v[1] = familyIPv6
	}
	for i := range a {
		v = append(v, a[i]^key[i])
	}
	return attr{attrXorMapped, v}
}

func TestDecode(t *testing.T) {
	public4 := netip.MustParseAddrPort("203.0.113.7:40001")
	public6 := netip.MustParseAddrPort("[2001:db8::1234]:51820")
	good := answer(bindingSuccess, testID, xorMapped(public4, testID))
	withLength := func(b []byte, n uint16) []byte {
		c := append([]byte(nil), b...)
		binary.BigEndian.PutUint16(c[2:], n)
		return c
	}
	badFirstByte := xorMapped(public4, testID)
	badFirstByte.value = append([]byte(nil), badFirstByte.value...)
	badFirstByte.value[0] = 1
	tests := []struct {
		name   string
		packet []byte
		want   netip.AddrPort // zero: ErrInvalid
	}{
		{"IPv4", good, public4},
		{"IPv6", answer(bindingSuccess, testID, xorMapped(public6, testID)), public6},
		{"other attributes skipped", answer(bindingSuccess, testID,
			attr{0x8022, []byte("coturn")}, attr{0x0001, make([]byte, 8)}, xorMapped(public4, testID)), public4},
		{"short", good[:19], netip.AddrPort{}},
		{"a request, not an answer", answer(bindingRequest, testID, xorMapped(public4, testID)), netip.AddrPort{}},
		{"an error answer", answer(0x0111, testID, xorMapped(public4, testID)), netip.AddrPort{}},
		{"another transaction", answer(bindingSuccess, transactionID{9}, xorMapped(public4, transactionID{9})), netip.AddrPort{}},
		{"length not a multiple of 4", withLength(append(append([]byte(nil), good...), 0, 0), 14), netip.AddrPort{}},
		{"length beyond the packet", withLength(good, 16), netip.AddrPort{}},
		{"length short of the packet", withLength(good, 8), netip.AddrPort{}},
		{"attribute past the end", withLength(append(answer(bindingSuccess, testID, xorMapped(public4, testID)), 0, 0x20, 0, 8), 16), netip.AddrPort{}},
		{"two mapped addresses", answer(bindingSuccess, testID, xorMapped(public4, testID), xorMapped(public4, testID)), netip.AddrPort{}},
		{"port 0", answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("203.0.113.7:0"), testID)), netip.AddrPort{}},
		{"unspecified IPv4", answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("0.0.0.0:4000"), testID)), netip.AddrPort{}},
		{"unspecified IPv6", answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("[::]:4000"), testID)), netip.AddrPort{}},
		{"multicast", answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("239.1.2.3:4000"), testID)), netip.AddrPort{}},
		{"first value byte not zero", answer(bindingSuccess, testID, badFirstByte), netip.AddrPort{}},
		{"unknown family", answer(bindingSuccess, testID, attr{attrXorMapped, []byte{0, 3, 1, 2, 5, 6, 7, 8}}), netip.AddrPort{}},
		{"IPv4 family of IPv6 length", answer(bindingSuccess, testID, attr{attrXorMapped, append([]byte{0, 1, 1, 2}, make([]byte, 16)...)}), netip.AddrPort{}},
		{"too short", answer(bindingSuccess, testID, attr{attrXorMapped, []byte{0, 1, 1}}), netip.AddrPort{}},
		{"only the legacy MAPPED-ADDRESS", answer(bindingSuccess, testID, attr{0x0001, []byte{0, 1, 0x9c, 0x41, 203, 0, 113, 7}}), netip.AddrPort{}},
		{"no attributes", answer(bindingSuccess, testID), netip.AddrPort{}},
	}
	for _, tt := range tests {
		t.Run(tt.name, func(t *testing.T) {
			got, err := decode(tt.packet, testID)
			if tt.want == (netip.AddrPort{}) {
				if !errors.Is(err, ErrInvalid) {
					t.Fatalf("decode = %v, %v; want ErrInvalid", got, err)
				}
				return
			}
			if err != nil || got != tt.want {
				t.Fatalf("decode = %v, %v; want %v", got, err, tt.want)
			}
		})
	}
}

func TestLooksLikeSTUN(t *testing.T) {
	// A WireGuard handshake initiation: type 1, three reserved zero bytes, then the sender
	// index. Only an index that equals the cookie makes it look like STUN.
	wireguard := make([]byte, 148)
	wireguard[0] = 1
	binary.LittleEndian.PutUint32(wireguard[4:], 0x11223344)
	unlucky := append([]byte(nil), wireguard...)
	binary.BigEndian.PutUint32(unlucky[4:], magicCookie)
	highBits := answer(bindingSuccess, testID)
	highBits[0] |= 0x40
	tests := []struct {
		name   string
		packet []byte
		want   bool
	}{
		{"binding answer", answer(bindingSuccess, testID), true},
		{"19 bytes", answer(bindingSuccess, testID)[:19], false},
		{"leading bits set", highBits, false},
		{"WireGuard initiation", wireguard, false},
		{"WireGuard index equal to the cookie", unlucky, true},
	}
	for _, tt := range tests {
		if got := looksLikeSTUN(tt.packet); got != tt.want {
			t.Errorf("%s: looksLikeSTUN = %v, want %v", tt.name, got, tt.want)
		}
	}
}

func FuzzDecode(f *testing.F) {
	f.Add(answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("203.0.113.7:40001"), testID)))
	f.Add(answer(bindingSuccess, testID, xorMapped(netip.MustParseAddrPort("[2001:db8::1]:1"), testID)))
	f.Add(answer(bindingSuccess, testID, attr{0x8022, []byte("x")}))
	f.Fuzz(func(t *testing.T, b []byte) {
		ep, err := decode(b, testID)
		if err != nil {
			return
		}
		if !looksLikeSTUN(b) || ep.Port() == 0 || ep.Addr().IsUnspecified() || ep.Addr().IsMulticast() {
			t.Fatalf("decode accepted %x as %v", b, ep)
		}
	})
}
