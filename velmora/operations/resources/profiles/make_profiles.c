// Makes the colour profiles of the named colour spaces in this folder (run by hand; the results are
// committed): cc make_profiles.c $(pkg-config --cflags --libs lcms2) -o make_profiles && ./make_profiles
#include <lcms2.h>
#include <stdio.h>
#include <string.h>
// cmsWriteTag stores its own copy of the text, so both objects can be freed as soon as the tags
// are written.
static void desc(cmsHPROFILE p, const char *text) {
    cmsMLU *m = cmsMLUalloc(0, 1); cmsMLUsetASCII(m, "en", "US", text);
    cmsWriteTag(p, cmsSigProfileDescriptionTag, m);
    cmsMLU *c = cmsMLUalloc(0, 1); cmsMLUsetASCII(c, "en", "US", "No copyright, use freely");
    cmsWriteTag(p, cmsSigCopyrightTag, c);
    cmsMLUfree(m); cmsMLUfree(c);
}
// Tags and version go in before the save, which writes the profile as it stands. The profile is
// closed here, so p must not be used afterwards.
static void save(cmsHPROFILE p, const char *name, const char *text) {
    desc(p, text); cmsSetProfileVersion(p, 2.1); cmsSaveProfileToFile(p, name); cmsCloseProfile(p);
}
int main(void) {
    cmsCIExyY d65 = {0.3127, 0.3290, 1.0}, d50 = {0.3457, 0.3585, 1.0};
    cmsToneCurve *g18 = cmsBuildGamma(0, 1.8), *g22 = cmsBuildGamma(0, 2.2), *g10 = cmsBuildGamma(0, 1.0);
    // 563/256 is 2.19921875, which a gamma stored with eight fraction bits holds exactly.
    cmsToneCurve *g2199 = cmsBuildGamma(0, 563.0/256.0);
    cmsCIExyYTRIPLE trinitron = {{0.630, 0.340, 1}, {0.295, 0.605, 1}, {0.155, 0.077, 1}};
    cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    // The three channels share one curve pointer, so red, green and blue get the same gamma.
    cmsToneCurve *t18[3] = {g18, g18, g18}, *t10[3] = {g10, g10, g10}, *ta[3] = {g2199, g2199, g2199};
    save(cmsCreateGrayProfile(cmsD50_xyY(), g18), "GenericGray.icc", "Generic Gray Profile");
    save(cmsCreateRGBProfile(&d65, &trinitron, t18), "GenericRGB.icc", "Generic RGB Profile");
    cmsHPROFILE cmyk = cmsCreateProfilePlaceholder(0);
    cmsSetDeviceClass(cmyk, cmsSigOutputClass); cmsSetColorSpace(cmyk, cmsSigCmykData); cmsSetPCS(cmyk, cmsSigLabData);
    cmsWriteTag(cmyk, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    save(cmyk, "GenericCMYK.icc", "Generic CMYK Profile");
    save(cmsCreateRGBProfile(&d65, &trinitron, t10), "GenericRGBLinear.icc", "Generic RGB Linear Profile");
    save(cmsCreateRGBProfile(&d65, &adobe, ta), "AdobeRGB1998.icc", "Adobe RGB (1998)");
    save(cmsCreate_sRGBProfile(), "sRGB.icc", "sRGB IEC61966-2.1");
    save(cmsCreateGrayProfile(cmsD50_xyY(), g22), "GenericGrayGamma2_2.icc", "Generic Gray Gamma 2.2 Profile");
    (void)d50;
    return 0;
}
