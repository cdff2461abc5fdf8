// Fuzzes the ClientHello reader (client to host).
#include "msg_fuzz_common.h"

PELLUX_MSG_FUZZ_TARGET(ClientHello)
