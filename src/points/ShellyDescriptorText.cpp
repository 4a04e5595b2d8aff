// The built-in Shelly device catalog: 147 descriptors with 571 point
// entries (355 polled only, 22 set only, 194 both), 108 image keys. One
// descriptor per block; its points one per line, in layout order.
#include "points/ShellyDescriptor.h"

// clang-format off
const char SHELLY_DESCRIPTORS_DEFAULT[] = R"json({"version":1,"devices":[
{"name":"Shelly 1","image":"shelly_1","match":{"gen":1,"type":"SHSW-1"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}}
]},
{"name":"Shelly 1L","image":"shelly_1l","match":{"gen":1,"type":"SHSW-L"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}}
]},
{"name":"Shelly 1PM","image":"shelly_1pm","match":{"gen":1,"type":"SHSW-PM"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}}
]},
{"name":"Shelly Plug S","image":"shelly_plug_s","match":{"gen":1,"type":"SHPLG-S"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}}
]},
{"name":"Shelly Plug","image":"shelly_plug","match":{"gen":1,"type":"SHPLG-1"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}}
]},
{"name":"Shelly Plug US","image":"shelly_plug_us","match":{"gen":1,"type":"SHPLG-U1"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}}
]},
{"name":"Shelly 2","image":"shelly_2","match":{"gen":1,"type":"SHSW-21"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"relay1","out":{"type":9,"set":"/relay/1?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/1/ison","interval":2000}},
  {"name":"power","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}}
]},
{"name":"Shelly 2.5","image":"shelly_25","match":{"gen":1,"type":"SHSW-25"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}},
  {"name":"relay1","out":{"type":9,"set":"/relay/1?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/1/ison","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/status","path":"meters/1/power","interval":3000}}
]},
{"name":"Shelly 4Pro","image":"shelly_4pro","match":{"gen":1,"type":"SHSW-44"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/status","path":"meters/0/power","interval":3000}},
  {"name":"relay1","out":{"type":9,"set":"/relay/1?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/1/ison","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/status","path":"meters/1/power","interval":3000}},
  {"name":"relay2","out":{"type":9,"set":"/relay/2?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/2/ison","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/status","path":"meters/2/power","interval":3000}},
  {"name":"relay3","out":{"type":9,"set":"/relay/3?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/3/ison","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/status","path":"meters/3/power","interval":3000}}
]},
{"name":"Shelly Uni","image":"shelly_uni","match":{"gen":1,"type":"SHUNI-1"},"points":[
  {"name":"relay0","out":{"type":9,"set":"/relay/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/0/ison","interval":2000}},
  {"name":"relay1","out":{"type":9,"set":"/relay/1?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"relays/1/ison","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/status","path":"inputs/0/input","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/status","path":"inputs/1/input","interval":2000}}
]},
{"name":"Shelly Dimmer","image":"shelly_dimmer","match":{"gen":1,"type":"SHDM-1"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly Dimmer 2","image":"shelly_dimmer2","match":{"gen":1,"type":"SHDM-2"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly GU10 Dimmer","image":"shelly_gu10","match":{"gen":1,"type":"SHGS-1"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly Vintage","image":"shelly_vintage","match":{"gen":1,"type":"SHVIN-1"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly Duo","image":"shelly_duo","match":{"gen":1,"type":"SHDUO-1"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly Duo","image":"shelly_duo","match":{"gen":1,"type":"SHBDUO-1"},"points":[
  {"name":"light0","out":{"type":9,"set":"/light/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/light/0?turn=on&brightness={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/brightness","interval":2000}}
]},
{"name":"Shelly Plus Wall Dimmer","image":"shelly_plus_wall_dimmer","match":{"gen":2,"model":"SNDM-0013US"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}}
]},
{"name":"Shelly Plus 0-10V Dimmer","image":"shelly_plus_010v_dimmer","match":{"gen":2,"model":"SNDM-00100WW"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}}
]},
{"name":"Shelly Plus 10V","image":"shelly_plus_010v_dimmer","match":{"gen":2,"model":"SNGW-0A11WW010"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}}
]},
{"name":"Shelly DALI Dimmer Gen3","image":"shelly_dali_dimmer_gen3","match":{"gen":3,"model":"S3DM-0A1WW"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}}
]},
{"name":"Shelly Duo Bulb Gen3","image":"shelly_duo_bulb_gen3","match":{"gen":3,"model":"S3BL-D010009AEU"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}}
]},
{"name":"Shelly RGBW2","image":"shelly_rgbw2","match":{"gen":1,"type":"SHRGBW2"},"points":[
  {"name":"color0","out":{"type":9,"set":"/color/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"gain0","out":{"type":1,"set":"/color/0?turn=on&gain={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/gain","interval":2000}},
  {"name":"red0","out":{"type":1,"set":"/color/0?turn=on&red={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/red","interval":3000}},
  {"name":"green0","out":{"type":1,"set":"/color/0?turn=on&green={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/green","interval":3000}},
  {"name":"blue0","out":{"type":1,"set":"/color/0?turn=on&blue={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/blue","interval":3000}},
  {"name":"white0","out":{"type":1,"set":"/color/0?turn=on&white={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/white","interval":3000}}
]},
{"name":"Shelly Color Bulb","image":"shelly_bulb_rgbw","match":{"gen":1,"type":"SHCB-1"},"points":[
  {"name":"color0","out":{"type":9,"set":"/color/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"gain0","out":{"type":1,"set":"/color/0?turn=on&gain={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/gain","interval":2000}},
  {"name":"red0","out":{"type":1,"set":"/color/0?turn=on&red={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/red","interval":3000}},
  {"name":"green0","out":{"type":1,"set":"/color/0?turn=on&green={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/green","interval":3000}},
  {"name":"blue0","out":{"type":1,"set":"/color/0?turn=on&blue={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/blue","interval":3000}},
  {"name":"white0","out":{"type":1,"set":"/color/0?turn=on&white={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/white","interval":3000}}
]},
{"name":"Shelly Bulb","image":"shelly_bulb","match":{"gen":1,"type":"SHBLB-1"},"points":[
  {"name":"color0","out":{"type":9,"set":"/color/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"gain0","out":{"type":1,"set":"/color/0?turn=on&gain={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/gain","interval":2000}},
  {"name":"red0","out":{"type":1,"set":"/color/0?turn=on&red={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/red","interval":3000}},
  {"name":"green0","out":{"type":1,"set":"/color/0?turn=on&green={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/green","interval":3000}},
  {"name":"blue0","out":{"type":1,"set":"/color/0?turn=on&blue={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/blue","interval":3000}},
  {"name":"white0","out":{"type":1,"set":"/color/0?turn=on&white={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/white","interval":3000}}
]},
{"name":"Shelly Bulb","image":"shelly_bulb","match":{"gen":1,"type":"SHBULB-1"},"points":[
  {"name":"color0","out":{"type":9,"set":"/color/0?turn={on:off}"},"in":{"type":9,"poll":"/status","path":"lights/0/ison","interval":2000}},
  {"name":"gain0","out":{"type":1,"set":"/color/0?turn=on&gain={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/gain","interval":2000}},
  {"name":"red0","out":{"type":1,"set":"/color/0?turn=on&red={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/red","interval":3000}},
  {"name":"green0","out":{"type":1,"set":"/color/0?turn=on&green={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/green","interval":3000}},
  {"name":"blue0","out":{"type":1,"set":"/color/0?turn=on&blue={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/blue","interval":3000}},
  {"name":"white0","out":{"type":1,"set":"/color/0?turn=on&white={value}"},"in":{"type":1,"poll":"/status","path":"lights/0/white","interval":3000}}
]},
{"name":"Shelly EM","image":"shelly_em","match":{"gen":1,"type":"SHEM"},"points":[
  {"name":"power0","in":{"type":10,"poll":"/status","path":"emeters/0/power","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/status","path":"emeters/0/voltage","interval":5000}},
  {"name":"total0","in":{"type":10,"poll":"/status","path":"emeters/0/total","interval":10000}},
  {"name":"power1","in":{"type":10,"poll":"/status","path":"emeters/1/power","interval":3000}},
  {"name":"voltage1","in":{"type":10,"poll":"/status","path":"emeters/1/voltage","interval":5000}},
  {"name":"total1","in":{"type":10,"poll":"/status","path":"emeters/1/total","interval":10000}}
]},
{"name":"Shelly 3EM","image":"shelly_3em","match":{"gen":1,"type":"SH3EM"},"points":[
  {"name":"power0","in":{"type":10,"poll":"/status","path":"emeters/0/power","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/status","path":"emeters/0/voltage","interval":5000}},
  {"name":"total0","in":{"type":10,"poll":"/status","path":"emeters/0/total","interval":10000}},
  {"name":"power1","in":{"type":10,"poll":"/status","path":"emeters/1/power","interval":3000}},
  {"name":"voltage1","in":{"type":10,"poll":"/status","path":"emeters/1/voltage","interval":5000}},
  {"name":"total1","in":{"type":10,"poll":"/status","path":"emeters/1/total","interval":10000}},
  {"name":"power2","in":{"type":10,"poll":"/status","path":"emeters/2/power","interval":3000}},
  {"name":"voltage2","in":{"type":10,"poll":"/status","path":"emeters/2/voltage","interval":5000}},
  {"name":"total2","in":{"type":10,"poll":"/status","path":"emeters/2/total","interval":10000}}
]},
{"name":"Shelly i3","image":"shelly_i3","match":{"gen":1,"type":"SHIX3-1"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/status","path":"inputs/0/input","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/status","path":"inputs/1/input","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/status","path":"inputs/2/input","interval":2000}}
]},
{"name":"Shelly Button1","image":"shelly_button1","match":{"gen":1,"type":"SHBTN-1"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/status","path":"inputs/0/input","interval":2000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Button1","image":"shelly_button1","match":{"gen":1,"type":"SHBTN-2"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/status","path":"inputs/0/input","interval":2000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly H&T","image":"shelly_ht","match":{"gen":1,"type":"SHHT-1"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/status","path":"hum/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Plus H&T","image":"shelly_plus_ht","match":{"gen":2,"model":"SNSN-0013A"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly H&T Gen3","image":"shelly_ht_gen3","match":{"gen":3,"model":"S3SN-0U12A"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly AZ H&T","image":"shelly_az_ht","match":{"gen":3,"model":"S3SN-1U12A"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly Flood","image":"shelly_flood","match":{"gen":1,"type":"SHWT-1"},"points":[
  {"name":"flood","in":{"type":9,"poll":"/status","path":"flood","interval":5000}},
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Flood Gen4","image":"shelly_flood_gen4","match":{"gen":4,"model":"S4SN-0071A"},"points":[
  {"name":"flood","in":{"type":9,"poll":"/rpc/Flood.GetStatus?id=0","path":"alarm","interval":5000}},
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly Flood S Gen4","image":"shelly_flood_s_gen4","match":{"gen":4,"model":"S4SN-0071Z"},"points":[
  {"name":"flood","in":{"type":9,"poll":"/rpc/Flood.GetStatus?id=0","path":"alarm","interval":5000}},
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly Door/Window","image":"shelly_dw","match":{"gen":1,"type":"SHDW-1"},"points":[
  {"name":"state","in":{"type":12,"poll":"/status","path":"sensor/state","interval":5000}},
  {"name":"lux","in":{"type":10,"poll":"/status","path":"lux/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Door/Window 2","image":"shelly_dw2","match":{"gen":1,"type":"SHDW-2"},"points":[
  {"name":"state","in":{"type":12,"poll":"/status","path":"sensor/state","interval":5000}},
  {"name":"lux","in":{"type":10,"poll":"/status","path":"lux/value","interval":30000}},
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Motion","image":"shelly_motion","match":{"gen":1,"type":"SHMOS-01"},"points":[
  {"name":"motion","in":{"type":9,"poll":"/status","path":"sensor/motion","interval":5000}},
  {"name":"lux","in":{"type":10,"poll":"/status","path":"lux/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Motion 2","image":"shelly_motion2","match":{"gen":1,"type":"SHMOS-02"},"points":[
  {"name":"motion","in":{"type":9,"poll":"/status","path":"sensor/motion","interval":5000}},
  {"name":"lux","in":{"type":10,"poll":"/status","path":"lux/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Gas","image":"shelly_gas","match":{"gen":1,"type":"SHGAS-1"},"points":[
  {"name":"alarm","in":{"type":12,"poll":"/status","path":"gas_sensor/alarm_state","interval":5000}},
  {"name":"ppm","in":{"type":10,"poll":"/status","path":"concentration/ppm","interval":5000}}
]},
{"name":"Shelly Smoke","image":"shelly_smoke","match":{"gen":1,"type":"SHSM-01"},"points":[
  {"name":"alarm","in":{"type":9,"poll":"/status","path":"smoke","interval":5000}},
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Sense","image":"shelly_sense","match":{"gen":1,"type":"SHSEN-1"},"points":[
  {"name":"motion","in":{"type":9,"poll":"/status","path":"sensor/motion","interval":5000}},
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/status","path":"hum/value","interval":30000}},
  {"name":"lux","in":{"type":10,"poll":"/status","path":"lux/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly TRV","image":"shelly_trv","match":{"gen":1,"type":"SHTRV-01"},"points":[
  {"name":"target_t","out":{"type":10,"set":"/thermostats/0?target_t={value}"},"in":{"type":10,"poll":"/status","path":"thermostats/0/target_t/value","interval":10000}},
  {"name":"temperature","in":{"type":10,"poll":"/status","path":"tmp/value","interval":30000}},
  {"name":"battery","in":{"type":1,"poll":"/status","path":"bat/value","interval":60000}}
]},
{"name":"Shelly Plus 1","image":"shelly_plus1","match":{"gen":2,"model":"SNSW-001X16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Plus 1","image":"shelly_plus1","match":{"gen":2,"model":"SNSW-001X15UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1","image":"shelly_pro1","match":{"gen":2,"model":"SPSW-001XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1","image":"shelly_pro1","match":{"gen":2,"model":"SPSW-101XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1","image":"shelly_pro1","match":{"gen":2,"model":"SPSW-201XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1","image":"shelly_pro1","match":{"gen":2,"model":"SPSW-201XE15UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1 Gen3","image":"shelly_1_gen3","match":{"gen":3,"model":"S3SW-001X16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1L Gen3","image":"shelly_1l_gen3","match":{"gen":3,"model":"S3SW-0A1X1EUL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1 Gen4","image":"shelly_1_gen4","match":{"gen":4,"model":"S4SW-001X16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1L Gen4","image":"shelly_1l_gen4","match":{"gen":4,"model":"S4SW-0A1X1EUL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Plus 1 Mini","image":"shelly_plus1mini","match":{"gen":2,"model":"SNSW-001X8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}}
]},
{"name":"Shelly 1 Mini Gen3","image":"shelly_1mini_gen3","match":{"gen":3,"model":"S3SW-001X8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}}
]},
{"name":"Shelly 1 Mini Gen4","image":"shelly_1mini_gen4","match":{"gen":4,"model":"S4SW-001X8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}}
]},
{"name":"Shelly Plus 1PM","image":"shelly_plus1pm","match":{"gen":2,"model":"SNSW-001P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Plus 1PM","image":"shelly_plus1pm","match":{"gen":2,"model":"SNSW-001P15UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1PM","image":"shelly_pro1pm","match":{"gen":2,"model":"SPSW-001PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1PM","image":"shelly_pro1pm","match":{"gen":2,"model":"SPSW-101PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1PM","image":"shelly_pro1pm","match":{"gen":2,"model":"SPSW-201PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 1PM","image":"shelly_pro1pm","match":{"gen":2,"model":"SPSW-201PE15UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1PM Gen3","image":"shelly_1pm_gen3","match":{"gen":3,"model":"S3SW-001P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly 1PM Gen4","image":"shelly_1pm_gen4","match":{"gen":4,"model":"S4SW-001P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}}
]},
{"name":"Shelly Plus 1PM Mini","image":"shelly_plus1pmmini","match":{"gen":2,"model":"SNSW-001P8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus Plug S","image":"shelly_plus_plug_s","match":{"gen":2,"model":"SNPL-00112EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus Plug S","image":"shelly_plus_plug_s","match":{"gen":2,"model":"SNPL-10112EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus Plug IT","image":"shelly_plus_plug_it","match":{"gen":2,"model":"SNPL-00110IT"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus Plug UK","image":"shelly_plus_plug_uk","match":{"gen":2,"model":"SNPL-00112UK"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus Plug US","image":"shelly_plus_plug_us","match":{"gen":2,"model":"SNPL-00116US"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly 1PM Mini Gen3","image":"shelly_1pmmini_gen3","match":{"gen":3,"model":"S3SW-001P8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plug S Gen3","image":"shelly_plug_s_gen3","match":{"gen":3,"model":"S3PL-00112EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly AZ Plug","image":"shelly_az_plug","match":{"gen":3,"model":"S3PL-10112EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Outdoor Plug S Gen3","image":"shelly_outdoor_plug_s_gen3","match":{"gen":3,"model":"S3PL-20112EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plug M Gen3","image":"shelly_plug_m_gen3","match":{"gen":3,"model":"S3PL-30110EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plug PM Gen3","image":"shelly_plug_pm_gen3","match":{"gen":3,"model":"S3PL-30116EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly 1PM Mini Gen4","image":"shelly_1pmmini_gen4","match":{"gen":4,"model":"S4SW-001P8EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plug US Gen4","image":"shelly_plug_us_gen4","match":{"gen":4,"model":"S4PL-00116US"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"voltage0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"current0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"temperature0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"temperature/tC","interval":10000}}
]},
{"name":"Shelly Plus 2PM","image":"shelly_plus2pm","match":{"gen":2,"model":"SNSW-002P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus 2PM","image":"shelly_plus2pm","match":{"gen":2,"model":"SNSW-102P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus 2PM","image":"shelly_plus2pm","match":{"gen":2,"model":"SNSW-002P15UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM","image":"shelly_pro2pm","match":{"gen":2,"model":"SPSW-002PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM","image":"shelly_pro2pm","match":{"gen":2,"model":"SPSW-102PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM","image":"shelly_pro2pm","match":{"gen":2,"model":"SPSW-202PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly 2PM Gen3","image":"shelly_2pm_gen3","match":{"gen":3,"model":"S3SW-002P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly 2PM Gen4","image":"shelly_2pm_gen4","match":{"gen":4,"model":"S4SW-002P16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus 2PM (Cover)","image":"shelly_plus2pm_cover","match":{"gen":2,"model":"SNSW-002P16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus 2PM (Cover)","image":"shelly_plus2pm_cover","match":{"gen":2,"model":"SNSW-102P16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus 2PM (Cover)","image":"shelly_plus2pm_cover","match":{"gen":2,"model":"SNSW-002P15UL","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2 (Cover)","image":"shelly_pro2_cover","match":{"gen":2,"model":"SPSW-002XE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2 (Cover)","image":"shelly_pro2_cover","match":{"gen":2,"model":"SPSW-102XE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2 (Cover)","image":"shelly_pro2_cover","match":{"gen":2,"model":"SPSW-202XE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2 (Cover)","image":"shelly_pro2_cover","match":{"gen":2,"model":"SPSW-202XE12UL","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM (Cover)","image":"shelly_pro2pm_cover","match":{"gen":2,"model":"SPSW-002PE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM (Cover)","image":"shelly_pro2pm_cover","match":{"gen":2,"model":"SPSW-102PE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro 2PM (Cover)","image":"shelly_pro2pm_cover","match":{"gen":2,"model":"SPSW-202PE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly 2L Gen3 (Cover)","image":"shelly_2l_gen3_cover","match":{"gen":3,"model":"S3SW-0A2X4EUL","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly 2PM Gen3 (Cover)","image":"shelly_2pm_gen3_cover","match":{"gen":3,"model":"S3SW-002P16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Shutter","image":"shelly_shutter","match":{"gen":3,"model":"S3SH-0A2P4EU"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly 2L Gen4 (Cover)","image":"shelly_2l_gen4_cover","match":{"gen":4,"model":"S4SW-0A2X4EUL","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly 2PM Gen4 (Cover)","image":"shelly_2pm_gen4_cover","match":{"gen":4,"model":"S4SW-002P16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Plus PM Mini","image":"shelly_plus_pm_mini","match":{"gen":2,"model":"SNPM-001PCEU16"},"points":[
  {"name":"pm0_power","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"pm0_voltage","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"pm0_current","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"current","interval":5000}}
]},
{"name":"Shelly PM Mini Gen3","image":"shelly_pm_mini_gen3","match":{"gen":3,"model":"S3PM-001PCEU16"},"points":[
  {"name":"pm0_power","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"pm0_voltage","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"pm0_current","in":{"type":10,"poll":"/rpc/PM1.GetStatus?id=0","path":"current","interval":5000}}
]},
{"name":"Shelly Plus I4","image":"shelly_plus_i4","match":{"gen":2,"model":"SNSN-0024X"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly Plus I4","image":"shelly_plus_i4","match":{"gen":2,"model":"SNSN-0D24X"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly I4 Gen3","image":"shelly_i4_gen3","match":{"gen":3,"model":"S3SN-0024X"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly I4 Gen4","image":"shelly_i4_gen4","match":{"gen":4,"model":"S4SN-0A24X"},"points":[
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly Plus Smoke","image":"shelly_plus_smoke","match":{"gen":2,"model":"SNSN-0031Z"},"points":[
  {"name":"alarm","in":{"type":9,"poll":"/rpc/Smoke.GetStatus?id=0","path":"alarm","interval":5000}},
  {"name":"battery","in":{"type":1,"poll":"/rpc/DevicePower.GetStatus?id=0","path":"battery/percent","interval":60000}}
]},
{"name":"Shelly Plus Uni","image":"shelly_plus_uni","match":{"gen":2,"model":"SNSN-0043X"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}}
]},
{"name":"Shelly Plus RGBW PM","image":"shelly_plus_rgbw_pm","match":{"gen":2,"model":"SNDC-0D4P10WW"},"points":[
  {"name":"rgbw0","out":{"type":9,"set":"/rpc/RGBW.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/RGBW.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"rgbw0_brightness","out":{"type":1,"set":"/rpc/RGBW.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/RGBW.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"rgbw0_rgb","out":{"type":12,"set":"/rpc/RGBW.Set?id=0&rgb={value}"}}
]},
{"name":"Shelly Pro RGBWW PM","image":"shelly_pro_rgbww_pm","match":{"gen":2,"model":"SPDC-0D5PE16EU"},"points":[
  {"name":"rgbw0","out":{"type":9,"set":"/rpc/RGBW.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/RGBW.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"rgbw0_brightness","out":{"type":1,"set":"/rpc/RGBW.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/RGBW.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"rgbw0_rgb","out":{"type":12,"set":"/rpc/RGBW.Set?id=0&rgb={value}"}}
]},
{"name":"Shelly Multicolor Bulb Gen3","image":"shelly_multicolor_bulb_gen3","match":{"gen":3,"model":"S3BL-C010007AEU"},"points":[
  {"name":"rgbw0","out":{"type":9,"set":"/rpc/RGBW.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/RGBW.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"rgbw0_brightness","out":{"type":1,"set":"/rpc/RGBW.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/RGBW.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"rgbw0_rgb","out":{"type":12,"set":"/rpc/RGBW.Set?id=0&rgb={value}"}}
]},
{"name":"Shelly Pro 2","image":"shelly_pro2","match":{"gen":2,"model":"SPSW-002XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly Pro 2","image":"shelly_pro2","match":{"gen":2,"model":"SPSW-102XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly Pro 2","image":"shelly_pro2","match":{"gen":2,"model":"SPSW-202XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly Pro 2","image":"shelly_pro2","match":{"gen":2,"model":"SPSW-202XE12UL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly 2L Gen3","image":"shelly_2l_gen3","match":{"gen":3,"model":"S3SW-0A2X4EUL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly 2L Gen4","image":"shelly_2l_gen4","match":{"gen":4,"model":"S4SW-0A2X4EUL"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}}
]},
{"name":"Shelly Pro 3","image":"shelly_pro3","match":{"gen":2,"model":"SPSW-003XE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}}
]},
{"name":"Shelly Pro 4PM","image":"shelly_pro4pm","match":{"gen":2,"model":"SPSW-004PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 4PM","image":"shelly_pro4pm","match":{"gen":2,"model":"SPSW-104PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly Pro 4PM","image":"shelly_pro4pm","match":{"gen":2,"model":"SPSW-204PE16EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}},
  {"name":"input0","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"input1","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"input2","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=2","path":"state","interval":2000}},
  {"name":"input3","in":{"type":9,"poll":"/rpc/Input.GetStatus?id=3","path":"state","interval":2000}}
]},
{"name":"Shelly Pro Dimmer 1PM","image":"shelly_pro_dimmer_1pm","match":{"gen":2,"model":"SPDM-001PE01EU"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro Dimmer 0/1-10V PM","image":"shelly_pro_dimmer_010v","match":{"gen":2,"model":"SPCC-001PE10EU"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Dimmer Gen3","image":"shelly_dimmer_gen3","match":{"gen":3,"model":"S3DM-0A101WWL"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Dimmer 0/1-10V PM Gen3","image":"shelly_dimmer_010v_gen3","match":{"gen":3,"model":"S3DM-0010WW"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Dimmer Gen4","image":"shelly_dimmer_gen4","match":{"gen":4,"model":"S4DM-0A101WWL"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro Dimmer 2PM","image":"shelly_pro_dimmer_2pm","match":{"gen":2,"model":"SPDM-002PE01EU"},"points":[
  {"name":"light0","out":{"type":9,"set":"/rpc/Light.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"brightness0","out":{"type":1,"set":"/rpc/Light.Set?id=0&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=0","path":"brightness","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"light1","out":{"type":9,"set":"/rpc/Light.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Light.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"brightness1","out":{"type":1,"set":"/rpc/Light.Set?id=1&brightness={value}"},"in":{"type":1,"poll":"/rpc/Light.GetStatus?id=1","path":"brightness","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Light.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro Dual Cover PM","image":"shelly_pro_dual_cover","match":{"gen":2,"model":"SPSH-002PE16EU","profile":"cover"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"cover1_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=1"}},
  {"name":"cover1_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=1&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=1","path":"current_pos","interval":2000}},
  {"name":"cover1_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"cover1_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro Dual Cover PM","image":"shelly_pro_dual_cover","match":{"gen":2,"model":"SPSH-002PE16EU"},"points":[
  {"name":"cover0_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=0"}},
  {"name":"cover0_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=0&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=0","path":"current_pos","interval":2000}},
  {"name":"cover0_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=0","path":"state","interval":2000}},
  {"name":"cover0_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"cover1_cmd","out":{"type":12,"set":"/rpc/Cover.{value}?id=1"}},
  {"name":"cover1_pos","out":{"type":1,"set":"/rpc/Cover.GoToPosition?id=1&pos={value}"},"in":{"type":1,"poll":"/rpc/Cover.GetStatus?id=1","path":"current_pos","interval":2000}},
  {"name":"cover1_state","in":{"type":12,"poll":"/rpc/Cover.GetStatus?id=1","path":"state","interval":2000}},
  {"name":"cover1_power","in":{"type":10,"poll":"/rpc/Cover.GetStatus?id=1","path":"apower","interval":3000}}
]},
{"name":"Shelly Pro EM","image":"shelly_pro_em","match":{"gen":2,"model":"SPEM-002CEBEU50"},"points":[
  {"name":"em0_power","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"act_power","interval":3000}},
  {"name":"em0_voltage","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"em0_current","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"current","interval":5000}},
  {"name":"em1_power","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=1","path":"act_power","interval":3000}},
  {"name":"em1_voltage","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=1","path":"voltage","interval":5000}},
  {"name":"em1_current","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=1","path":"current","interval":5000}}
]},
{"name":"Shelly Pro 3EM","image":"shelly_pro_3em","match":{"gen":2,"model":"SPEM-003CEBEU"},"points":[
  {"name":"power_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_act_power","interval":3000}},
  {"name":"power_b","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"b_act_power","interval":3000}},
  {"name":"power_c","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"c_act_power","interval":3000}},
  {"name":"power_total","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"total_act_power","interval":3000}},
  {"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}}
]},
{"name":"Shelly Pro 3EM","image":"shelly_pro_3em","match":{"gen":2,"model":"SPEM-003CEBEU120"},"points":[
  {"name":"power_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_act_power","interval":3000}},
  {"name":"power_b","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"b_act_power","interval":3000}},
  {"name":"power_c","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"c_act_power","interval":3000}},
  {"name":"power_total","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"total_act_power","interval":3000}},
  {"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}}
]},
{"name":"Shelly Pro 3EM","image":"shelly_pro_3em","match":{"gen":2,"model":"SPEM-003CEBEU63"},"points":[
  {"name":"power_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_act_power","interval":3000}},
  {"name":"power_b","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"b_act_power","interval":3000}},
  {"name":"power_c","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"c_act_power","interval":3000}},
  {"name":"power_total","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"total_act_power","interval":3000}},
  {"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}}
]},
{"name":"Shelly Pro 3EM","image":"shelly_pro_3em","match":{"gen":2,"model":"SPEM-003CEBEU400"},"points":[
  {"name":"power_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_act_power","interval":3000}},
  {"name":"power_b","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"b_act_power","interval":3000}},
  {"name":"power_c","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"c_act_power","interval":3000}},
  {"name":"power_total","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"total_act_power","interval":3000}},
  {"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}}
]},
{"name":"Shelly 3EM-63 Gen3","image":"shelly_3em63_gen3","match":{"gen":3,"model":"S3EM-003CXCEU63"},"points":[
  {"name":"power_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_act_power","interval":3000}},
  {"name":"power_b","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"b_act_power","interval":3000}},
  {"name":"power_c","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"c_act_power","interval":3000}},
  {"name":"power_total","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"total_act_power","interval":3000}},
  {"name":"voltage_a","in":{"type":10,"poll":"/rpc/EM.GetStatus?id=0","path":"a_voltage","interval":5000}}
]},
{"name":"Shelly Wall Display","image":"shelly_wall_display","match":{"gen":2,"model":"SAWD-0A1XX10EU1"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}}
]},
{"name":"Shelly Wall Display","image":"shelly_wall_display","match":{"gen":2,"model":"SAWD-2A1XX10EU1"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}}
]},
{"name":"Shelly Wall Display","image":"shelly_wall_display","match":{"gen":2,"model":"SAWD-5A1XX10EU0"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}}
]},
{"name":"Shelly Wall Display","image":"shelly_wall_display","match":{"gen":2,"model":"SAWD-3A1XE10EU2"},"points":[
  {"name":"temperature","in":{"type":10,"poll":"/rpc/Temperature.GetStatus?id=0","path":"tC","interval":30000}},
  {"name":"humidity","in":{"type":10,"poll":"/rpc/Humidity.GetStatus?id=0","path":"rh","interval":30000}}
]},
{"name":"Shelly EM Gen3","image":"shelly_em_gen3","match":{"gen":3,"model":"S3EM-002CXCEU"},"points":[
  {"name":"em0_power","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"act_power","interval":3000}},
  {"name":"em0_voltage","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"em0_current","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"current","interval":5000}}
]},
{"name":"Shelly EM Mini Gen4","image":"shelly_em_mini_gen4","match":{"gen":4,"model":"S4EM-001PXCEU16"},"points":[
  {"name":"em0_power","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"act_power","interval":3000}},
  {"name":"em0_voltage","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"voltage","interval":5000}},
  {"name":"em0_current","in":{"type":10,"poll":"/rpc/EM1.GetStatus?id=0","path":"current","interval":5000}}
]},
{"name":"Shelly Power Strip 4 Gen4","image":"shelly_power_strip_4_gen4","match":{"gen":4,"model":"S4PL-00416EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}}
]},
{"name":"Shelly Power Strip 4 Gen4","image":"shelly_power_strip_4_gen4","match":{"gen":4,"model":"S4PL-10416EU"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}}
]},
{"name":"Shelly Power Strip 4 Gen4","image":"shelly_power_strip_4_gen4","match":{"gen":4,"model":"S4PL-00415US"},"points":[
  {"name":"switch0","out":{"type":9,"set":"/rpc/Switch.Set?id=0&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=0","path":"output","interval":2000}},
  {"name":"power0","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=0","path":"apower","interval":3000}},
  {"name":"switch1","out":{"type":9,"set":"/rpc/Switch.Set?id=1&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=1","path":"output","interval":2000}},
  {"name":"power1","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=1","path":"apower","interval":3000}},
  {"name":"switch2","out":{"type":9,"set":"/rpc/Switch.Set?id=2&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=2","path":"output","interval":2000}},
  {"name":"power2","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=2","path":"apower","interval":3000}},
  {"name":"switch3","out":{"type":9,"set":"/rpc/Switch.Set?id=3&on={true:false}"},"in":{"type":9,"poll":"/rpc/Switch.GetStatus?id=3","path":"output","interval":2000}},
  {"name":"power3","in":{"type":10,"poll":"/rpc/Switch.GetStatus?id=3","path":"apower","interval":3000}}
]}
]})json";
// clang-format on
