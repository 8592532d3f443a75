#pragma once

// Small xmeml sequences for the rule tests, written from a short description of their video tracks, and the
// layout of a sequence's video tracks read back in the same form.
//
// A track is a list of items separated by blanks:
//   id[start,end)in        a clip ("c1[100,200)10"); start or end "-1" for a joint with a transition
//   id{start,end}          a transition (a cross dissolve)
//   id<start,end>Name      a generator of that name ("g1<0,50>Text")
// An item may be followed by "+" and the name of a fragment from the fixture's extras, appended inside it
// ("c2[100,200)0+opacity50").

#include "XMLTree.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace haverly::fixtures {

// The clip's source out point follows its in point and its length on the timeline (100 frames for a clip joined
// to a transition).
QString item(const QString &spec, const QMap<QString, QString> &extras);
// A sequence element (id "seq", name "Main", uuid "SEQ-UUID") with the video tracks given from V1 up and the
// audio tracks given as raw markup.
QString sequence(const QStringList &videoTracks,
                 const QMap<QString, QString> &extras = {},
                 const QString &audioTracks = QString());
platform::XMLNode parseSequence(const QString &markup);
// "V1: c1[0,100)0 t1{90,110} | V2: ..." in the form above, extras left out.
QString layout(const platform::XMLNode &sequence);

// Fragments the tests add to items.
QMap<QString, QString> standardExtras();

} // namespace haverly::fixtures
