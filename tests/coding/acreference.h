// The block writers and counters as they were before they walked only the non-zero levels:
// every scan position in turn, a branch each, every code through putbits. The reference of the
// walk's tests and of its benchmark.
#pragma once

#include <cstdint>

#include "encoder/coding/bitio.h"

// Intra block b (1..6) against the DC predictor of its component, which then takes the block's
// DC level: returns its bits and, when buf is given, writes it at cur. intravlc 1 selects Table
// B.15 for the AC codes and the end of block; altscan the alternate scan.
int refintrablk(const int16_t levels[64], int b, int32_t& dcpred, int intravlc, bool altscan,
                uint8_t* buf, bitcursor* cur);
// Non-intra block (Table B.14, the first coefficient's short code).
int refinterblk(const int16_t levels[64], bool altscan, uint8_t* buf, bitcursor* cur);
// 4 + the AC bits of an intra block + its end of block.
int refintraac(const int16_t levels[64], int intravlc, bool altscan);
