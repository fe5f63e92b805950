print(bit.tohex(-1, -8), bit.bswap(0x11223344), bit.band(), bit.rol(1, 33))
log(bit.tobit(2^40 + 3))
