package ambrinebind

import (
	"syscall"
	"testing"
)

// Go's syscall package reads no socket options on Windows (GetsockoptInt is not implemented
// there), so the size is checked on Linux only.
func socketReceiveBuffer(t *testing.T, _ syscall.RawConn) int {
	t.Skip("socket options cannot be read through Go's syscall package on Windows")
	return 0
}
