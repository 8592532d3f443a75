#pragma once

#include <QString>

#include <cstdint>

// Tells from the folder layout of a mounted volume whether it is a camera card, and of which kind. Only reads
// the file system; may be called on any thread.
class KellicotVolumeChecker
{
public:
    // Card type codes; kNotACard for anything else.
    enum CardType : std::int64_t {
        kNotACard = -1,
        kP2 = 0,
        kRED = 1,
        kXDCAM = 2,
        kXDCAMEX = 3,
        kAVCHD = 4,
        kEOSHD = 5,
        kARRI = 6,
        kCanonXF = 7,
    };

    // The card type of the volume mounted at the path. The tests run in a fixed order and the first that holds
    // wins: P2 ("CONTENTS/LASTCLIP.TXT"), RED (a top-level ".RDM" entry), XDCAM ("MEDIAPRO.XML"), XDCAM EX
    // ("BPAV"), AVCHD ("PRIVATE/AVCHD" or "AVCHD"), EOS HD ("DCIM/100EOS*"), ARRI (the folder named like the
    // volume with "<name>_FCP.xml" and a movie starting with the name's first four characters), Canon XF
    // ("CONTENTS/CLIPS*/*/*.MXF").
    static std::int64_t verifyVolumeType(const QString &volumePath);
};
