-- The session the manual's screenshot of the Sampler in Ardour shows, made
-- headless by ardour7-lua against a JACK server (lv2-ardour-screenshot.sh
-- starts it), then opened by Ardour's own window:
--
--   ardour7-lua ardour_screenshot_session.lua   with OV_SESSION_DIR set
--
-- One mono track, "Sampler track", with the Sampler on it, Monitor on so the
-- strip shows a switch in its other position; saved as "sampler".
local dir = os.getenv("OV_SESSION_DIR")
local uri = "urn:orvane:module:wexlor-sampler-module"
io.stdout:setvbuf("no")

local function fail(text)
  print("FAIL: " .. text)
  os.exit(1)
end

assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")
if not create_session(dir, "sampler", 48000) then fail("cannot create the session") end
local tracks = Session:new_audio_track(1, 2, nil, 1, "Sampler track",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local sampler = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
if sampler:isnil() then fail("Ardour does not load " .. uri) end
if track:add_processor_by_index(sampler, 0, nil, true) ~= 0 then fail("the Sampler is not on the track") end
-- Controls, in port order: Loop, Direction, Monitor, Max Sample ms, Pitch knob, ...
ARDOUR.LuaAPI.set_processor_param(sampler, 2, 1)
Session:save_state("", false, false, false, false, false)
print("session saved")
print("phase complete")  -- what follows is Ardour's teardown
close_session()
