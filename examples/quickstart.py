import sys
import brevlink

# Any device: brevlink.open(port=3), brevlink.open(device="/dev/ttyUSB0").
where = dict(device=sys.argv[1]) if len(sys.argv) > 1 else dict(sim=True)
with brevlink.open(**where) as link:
    link.write(1, 0x0100, b"hello, device", verify=True)
    print(link.read(1, 0x0100, 13))
    print(link.status())
