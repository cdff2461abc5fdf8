package ambrinebind

import (
	"encoding/binary"
	"errors"
	"net/netip"
)

// STUN message layout (RFC 8489 section 5): a 20-byte header of type, length, magic cookie
// and a 12-byte transaction ID, then attributes of type, length and a value padded to 4.
const (
	headerSize        = 20
	magicCookie       = 0x2112A442
	bindingRequest    = 0x0001
	bindingSuccess    = 0x0101
	attrXorMapped     = 0x0020
	familyIPv4        = 0x01
	familyIPv6        = 0x02
	transactionIDSize = 12
)

// ErrInvalid is every refusal of a discovery: a bad server, too many pending discoveries or an
// answer that does not decode.
var ErrInvalid = errors.New("invalid discovery response")

type transactionID [transactionIDSize]byte

// bindingRequestPacket is the 20-byte Binding request with no attributes.
func bindingRequestPacket(id transactionID) []byte {
	b := make([]byte, headerSize)
	binary.BigEndian.PutUint16(b[0:], bindingRequest)
	binary.BigEndian.PutUint16(b[2:], 0)
	binary.BigEndian.PutUint32(b[4:], magicCookie)
	copy(b[8:], id[:])
	return b
}

// looksLikeSTUN tells a STUN message from a WireGuard packet: the two leading bits of a STUN
// message are zero and bytes 4 to 7 carry the magic cookie. A WireGuard message starts with
// its type (1 to 4) followed by three zero bytes, so only a packet whose bytes 4 to 7 happen to
// equal the cookie is mistaken for STUN.
func looksLikeSTUN(b []byte) bool {
	return len(b) >= headerSize && b[0] < 64 && binary.BigEndian.Uint32(b[4:]) == magicCookie
}

func packetTransactionID(b []byte) (id transactionID) {
	copy(id[:], b[8:headerSize])
	return id
}

// decode reads a Binding success response to the request `id` and gives the
// XOR-MAPPED-ADDRESS it carries. Anything else is ErrInvalid; the legacy MAPPED-ADDRESS is not
// used, because NATs that rewrite addresses inside packets change it.
func decode(b []byte, id transactionID) (netip.AddrPort, error) {
	if len(b) < headerSize ||
		binary.BigEndian.Uint16(b[0:]) != bindingSuccess ||
		binary.BigEndian.Uint32(b[4:]) != magicCookie ||
		packetTransactionID(b) != id {
		return netip.AddrPort{}, ErrInvalid
	}
	length := int(binary.BigEndian.Uint16(b[2:]))
	if length%4 != 0 || length != len(b)-headerSize {
		return netip.AddrPort{}, ErrInvalid
	}
	var mapped netip.AddrPort
	found := false
	for rest := b[headerSize:]; len(rest) > 0; {
		if len(rest) < 4 {
			return netip.AddrPort{}, ErrInvalid
		}
		typ := binary.BigEndian.Uint16(rest[0:])
		size := int(binary.BigEndian.Uint16(rest[2:]))
		padded := (size + 3) &^ 3
		if 4+padded > len(rest) {
			return netip.AddrPort{}, ErrInvalid
		}
		value := rest[4 : 4+size]
		rest = rest[4+padded:]
		if typ != attrXorMapped {
			continue
		}
		if found {
			return netip.AddrPort{}, ErrInvalid
		}
		found = true
		var err error
		if mapped, err = decodeXorMapped(value, id); err != nil {
			return netip.AddrPort{}, err
		}
	}
	if !found || mapped.Port() == 0 || mapped.Addr().IsUnspecified() || mapped.Addr().IsMulticast() {
		return netip.AddrPort{}, ErrInvalid
	}
	return mapped, nil
}

func decodeXorMapped(v []byte, id transactionID) (netip.AddrPort, error) {
	if len(v) < 4 || v[0] != 0 {
		return netip.AddrPort{}, ErrInvalid
	}
	port := binary.BigEndian.Uint16(v[2:]) ^ uint16(magicCookie>>16)
	switch {
	case v[1] == familyIPv4 && len(v) == 8:
		var a [4]byte
		binary.BigEndian.PutUint32(a[:], binary.BigEndian.Uint32(v[4:])^magicCookie)
		return netip.AddrPortFrom(netip.AddrFrom4(a), port), nil
	case v[1] == familyIPv6 && len(v) == 20:
		var key [16]byte
		binary.BigEndian.PutUint32(key[:], magicCookie)
		copy(key[4:], id[:])
		var a [16]byte
		for i := range a {
			a[i] = v[4+i] ^ key[i]
		}
		return netip.AddrPortFrom(netip.AddrFrom16(a), port), nil
	}
	return netip.AddrPort{}, ErrInvalid
}
