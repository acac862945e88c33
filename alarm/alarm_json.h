// An alarm rule's status as json, the same for /api/alarms and MQTT:
//   {"logger":"pts_3","port":"/dev/pts/3","name":"Freezer 2","location":"Lab 1",
//    "rule":"T-above","title":"T above -18","kind":"above","channel":"T",
//    "state":"firing","since":"2024-05-01T14:03:59.250+02:00","value":-17.2,
//    "limit":-18,"hysteresis":0.5,"for":300}
// A silent rule has channel, value and limit null and its duration in "for";
// since is null before the rule's first reading.
#pragma once

#include "alarm/alarm_engine.h"
#include "reader/record_format.h"

namespace korvex::alarm {

reader::Json StatusJson(const Status &status);

}  // namespace korvex::alarm
