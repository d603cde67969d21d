#pragma once

// Jobs of the capture threads; the ARP sweep is the only one in use.
enum PacketJob { ARP_PACKET_SCAN = 33 };
