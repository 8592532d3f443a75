#include "PellorinFrameScan.h"

#include <QCoreApplication>

// The information property list that travels inside the program itself (section ".info_plist"): a
// background-only tool, named and identified like a bundle.
[[gnu::used, gnu::section(".info_plist")]] static const char informationPropertyList[]
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>CFBundleIdentifier</key>\n\t<string>com.tarnwell.PellorinFrameScan</string>\n"
      "\t<key>CFBundleName</key>\n\t<string>PellorinFrameScan</string>\n"
      "\t<key>LSBackgroundOnly</key>\n\t<true/>\n"
      "</dict>\n</plist>\n";

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("PellorinFrameScan"));
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return pellorinframescan::run(arguments);
}
