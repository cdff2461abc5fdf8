// Everything the message layer offers: kinds, records, their JSON codec, the signal rules
// and the binary payload rules.
#pragma once

#include "msg/binary_payloads.h"
#include "msg/codec.h"
#include "msg/kind.h"
#include "msg/records.h"
#include "msg/signal_rules.h"
