#pragma once

// The information property list of a program that lives outside a bundle folder (a command-line tool): it
// travels inside the program itself, in the ELF section ".info_plist" (`objcopy --dump-section
// .info_plist=<file>` reads it), and names a background-only program. Write it once at file scope of the
// program's main source, with two string literals:
//
//     TW_EMBEDDED_INFORMATION_LIST("com.tarnwell.Dovrin", "Dovrin")

#define TW_EMBEDDED_INFORMATION_LIST(identifier, name) \
    [[gnu::used, gnu::section(".info_plist")]] static const char twEmbeddedInformationList[] \
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" \
          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" " \
          "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n" \
          "<plist version=\"1.0\">\n<dict>\n" \
          "\t<key>CFBundleIdentifier</key>\n\t<string>" identifier "</string>\n" \
          "\t<key>CFBundleName</key>\n\t<string>" name "</string>\n" \
          "\t<key>LSBackgroundOnly</key>\n\t<true/>\n" \
          "</dict>\n</plist>\n";
