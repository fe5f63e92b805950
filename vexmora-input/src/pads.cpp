/*
 * Turns SDL game controllers into pad states and button edges in RawInput. init_gamepads starts
 * the SDL subsystem and opens the pads already connected. From then on poll_gamepads gathers
 * events, refreshes the open pads, assigns slots, derives edges from the events and last reads the
 * live state of every slot. A slot remembers a pad's identity, its GUID plus a copy number, after
 * the pad is gone, so a returning pad can get its place back. Without a layer, polling and
 * queueing do nothing.
 */
#include "vexmora_input/pads.hpp"

#include <SDL.h>

#include <algorithm>
#include <string>

#include "vexmora_core/log.hpp"

namespace vexmora_input {

namespace {
constexpr std::string_view kTarget = "vexmora_input::pads";

// The layer's buttons by `PadButton`; the triggers are axes in the layer and
// have no button here. Its extra buttons (misc, paddles, touchpad) map to none.
constexpr std::array<int, PAD_BUTTON_COUNT> kLayerButton = {
    SDL_CONTROLLER_BUTTON_A,          SDL_CONTROLLER_BUTTON_B,           SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_Y,          SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    -1,                               -1,                                SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,      SDL_CONTROLLER_BUTTON_GUIDE,       SDL_CONTROLLER_BUTTON_LEFTSTICK,
    SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_DPAD_UP,     SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,  SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};

// The trigger entries of -1 match nothing, because SDL reports the button as an unsigned byte.
std::optional<PadButton> pad_button_of(int layer_button) {
  for (std::size_t b = 0; b < PAD_BUTTON_COUNT; ++b)
    if (kLayerButton[b] == layer_button) return static_cast<PadButton>(b);
  return std::nullopt;
}

// Indexed by PadAxis. The triggers must stay at 4 and 5, since the code below reaches them as 4 +
// t.
constexpr std::array<SDL_GameControllerAxis, PAD_AXIS_COUNT> kLayerAxis = {
    SDL_CONTROLLER_AXIS_LEFTX,  SDL_CONTROLLER_AXIS_LEFTY,       SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

// Sticks to -1..1 with up positive (the layer's Y points down), triggers to 0..1.
float scaled_axis(std::size_t axis, std::int16_t raw) {
  // The raw range is lopsided: -32768 / 32767 is slightly below -1, and the clamp cuts that off.
  const float v = std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f);
  if (axis == static_cast<std::size_t>(PadAxis::LeftStickY) || axis == static_cast<std::size_t>(PadAxis::RightStickY))
    return -v;
  if (axis >= static_cast<std::size_t>(PadAxis::LeftZ)) return std::max(v, 0.0f);
  return v;
}

// The limit itself does not count: raw 16383 is just under one half and not pressed, 16384 is just
// over and pressed. Events and the polled state both use this test, so they agree on what a
// pressed trigger is.
bool trigger_pressed(float value) { return value > 0.5f; }

std::optional<PadEvent> pad_event_of(const SDL_Event& ev) {
  PadEvent e;
  switch (ev.type) {
    // For an added device SDL's which is a device index, for a removed one an instance id. The two
    // must not be mixed; poll_gamepads uses only the kind of these events. The joystick and
    // controller variants share one layout, so cdevice serves both.
    case SDL_CONTROLLERDEVICEADDED:
    case SDL_JOYDEVICEADDED: e.kind = PadEvent::Kind::DeviceAdded, e.device = ev.cdevice.which; return e;
    case SDL_CONTROLLERDEVICEREMOVED:
    case SDL_JOYDEVICEREMOVED: e.kind = PadEvent::Kind::DeviceRemoved, e.device = ev.cdevice.which; return e;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
      e.kind = ev.type == SDL_CONTROLLERBUTTONDOWN ? PadEvent::Kind::ButtonDown : PadEvent::Kind::ButtonUp;
      e.device = ev.cbutton.which;
      e.control = ev.cbutton.button;
      return e;
    case SDL_CONTROLLERAXISMOTION:
      e.kind = PadEvent::Kind::AxisMotion;
      e.device = ev.caxis.which;
      e.control = ev.caxis.axis;
      e.value = ev.caxis.value;
      return e;
    // Raw joystick motion and button events end here; a game controller reports the same input
    // through its controller events.
    default: return std::nullopt;
  }
}
}  // namespace

// Owns the open controllers and the SDL subsystem. Pad holds a plain pointer, so closing is up to
// refresh and the destructor, not to copies of Pad.
class PadLayer {
 public:
  struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID instance = -1;
    PadIdentity identity;
    std::string name;
    std::array<bool, 2> trigger_down{};  ///< as the axis events left the triggers
  };
  std::vector<Pad> pads;  ///< the connected pads, in the order they were opened
  // Starts as true so that the first refresh opens what is already plugged in.
  bool rescan = true;
  int device_count = -1;

  ~PadLayer() {
    for (Pad& p : pads) SDL_GameControllerClose(p.controller);
    // The controllers are closed first, because their handles belong to the subsystem that ends
    // here.
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  }

  // The pointer leads into the vector, so it is good only until the next refresh.
  Pad* find(SDL_JoystickID instance) {
    for (Pad& p : pads)
      if (p.instance == instance) return &p;
    return nullptr;
  }

  // Closes pads the layer no longer has and opens the ones it gained.
  void refresh() {
    // Detached pads go first, which frees their copy numbers for the pads opened below.
    std::erase_if(pads, [](Pad& p) {
      if (SDL_GameControllerGetAttached(p.controller)) return false;
      SDL_GameControllerClose(p.controller);
      return true;
    });
    const int count = SDL_NumJoysticks();
    // The device list is walked only after a device event or a changed count. The flag covers one
    // pad being swapped for another between two polls, where the count stays the same.
    if (!rescan && count == device_count) return;
    rescan = false;
    device_count = count;
    for (int i = 0; i < count; ++i) {
      if (!SDL_IsGameController(i) || find(SDL_JoystickGetDeviceInstanceID(i))) continue;
      SDL_GameController* c = SDL_GameControllerOpen(i);
      if (!c) continue;
      Pad p;
      p.controller = c;
      p.instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
      const SDL_JoystickGUID guid = SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(c));
      std::copy(std::begin(guid.data), std::end(guid.data), p.identity.guid.begin());
      // The lowest copy number no connected pad of this GUID holds.
      for (std::uint8_t copy = 0;; ++copy) {
        // Two pads of the same model share a GUID and get copies 0 and 1. If copy 0 is unplugged,
        // the next pad of that GUID becomes 0 again. The stop at 255 ends the search before the
        // counter wraps.
        const bool held = std::any_of(pads.begin(), pads.end(), [&](const Pad& q) {
          return q.identity.guid == p.identity.guid && q.identity.copy == copy;
        });
        if (!held || copy == 255) {
          p.identity.copy = copy;
          break;
        }
      }
      // SDL may return null for the name, and a std::string must not be assigned from null.
      if (const char* name = SDL_GameControllerName(c)) p.name = name;
      // Taking the current position as the start means that a trigger already held while
      // connecting produces no press edge.
      for (std::size_t t = 0; t < 2; ++t)
        p.trigger_down[t] = trigger_pressed(scaled_axis(4 + t, SDL_GameControllerGetAxis(c, kLayerAxis[4 + t])));
      pads.push_back(std::move(p));
    }
  }

  std::vector<PadIdentity> identities() const {
    std::vector<PadIdentity> out;
    out.reserve(pads.size());
    for (const Pad& p : pads) out.push_back(p.identity);
    return out;
  }
};

// Defined here because delete needs the complete PadLayer to run its destructor.
void PadLayerDeleter::operator()(PadLayer* layer) const { delete layer; }

// A known identity keeps its slot and a new one takes the first empty slot: with A in slot 0,
// connecting A and B puts B in slot 1. Slots are not emptied here, even when their pad is missing
// from connected.
void assign_pad_slots(std::array<std::optional<PadIdentity>, PAD_SLOT_COUNT>& slots,
                      std::span<const PadIdentity> connected) {
  for (const PadIdentity& id : connected) {
    if (std::find(slots.begin(), slots.end(), id) != slots.end()) continue;
    auto empty = std::find(slots.begin(), slots.end(), std::nullopt);
    if (empty != slots.end()) {
      *empty = id;
    } else {
      vexmora_core::log::info(kTarget, "gamepad connected but all " + std::to_string(PAD_SLOT_COUNT) +
                                           " player slots are taken");
    }
  }
}

// open_layer does the starting, so the outcome can be supplied by the caller. On failure layer
// stays null, which the other functions test for.
PadSystem init_gamepads(const std::function<vexmora_core::Status()>& open_layer) {
  PadSystem pads;
  if (auto opened = open_layer(); !opened) {
    vexmora_core::log::warning(kTarget, "gamepads unavailable (" + opened.error().message +
                                            "); keyboard and mouse still work");
    return pads;
  }
  // Created only after a successful start, because its destructor quits the subsystem and has to
  // balance that one start.
  pads.layer.reset(new PadLayer);
  pads.layer->refresh();
  const auto connected = pads.layer->identities();
  assign_pad_slots(pads.slots, connected);
  return pads;
}

PadSystem init_gamepads() {
  return init_gamepads([]() -> vexmora_core::Status {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return vexmora_core::fail(SDL_GetError());
    return {};
  });
}

// Without a layer poll_gamepads returns before it drains the queue, so storing events would let it
// grow without end.
void queue_pad_event(PadSystem& pads, const PadEvent& event) {
  if (pads.layer) pads.queued.push_back(event);
}

void poll_gamepads(PadSystem& pads, RawInput& raw) {
  if (!pads.layer) return;
  PadLayer& layer = *pads.layer;
  // Gamepad events nobody took from the layer's queue yet follow the ones
  // the window loop handed over.
  SDL_Event batch[32];
  for (;;) {
    // The range takes joystick and controller events off SDL's queue and stops short of the touch
    // events. A batch that is not full means the queue is drained; an error gives -1 and ends the
    // loop as well.
    const int n = SDL_PeepEvents(batch, 32, SDL_GETEVENT, SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1);
    for (int i = 0; i < n; ++i)
      if (auto e = pad_event_of(batch[i])) pads.queued.push_back(*e);
    if (n < 32) break;
  }
  std::vector<PadEvent> events;
  // The swap empties the queue for the next poll and keeps the events in order.
  events.swap(pads.queued);
  // Has to run before refresh, which reads the flag to decide whether to look for new pads.
  for (const PadEvent& e : events)
    if (e.kind == PadEvent::Kind::DeviceAdded || e.kind == PadEvent::Kind::DeviceRemoved) layer.rescan = true;

  layer.refresh();
  const auto connected = layer.identities();
  assign_pad_slots(pads.slots, connected);

  auto slot_of = [&](const PadIdentity& id) -> std::optional<std::uint8_t> {
    for (std::size_t s = 0; s < PAD_SLOT_COUNT; ++s)
      if (pads.slots[s] == id) return static_cast<std::uint8_t>(s);
    return std::nullopt;
  };
  // Each edge is entered twice, for the slot and for any pad, so bindings of either form find it.
  auto edge = [&](std::uint8_t slot, PadButton b, bool down) {
    auto& set = down ? raw.pressed_edges : raw.released_edges;
    set.insert(Source::pad_button(PadId::of_slot(slot), b));
    set.insert(Source::pad_button(PadId::any(), b));
  };
  for (const PadEvent& e : events) {
    if (e.kind == PadEvent::Kind::DeviceAdded || e.kind == PadEvent::Kind::DeviceRemoved) continue;
    PadLayer::Pad* pad = layer.find(e.device);
    // Events of a pad that refresh has just closed end here.
    if (!pad) continue;
    const auto slot = slot_of(pad->identity);
    if (e.kind == PadEvent::Kind::AxisMotion) {
      // A trigger counts as its button above the middle of its travel.
      const int t = e.control == SDL_CONTROLLER_AXIS_TRIGGERLEFT    ? 0
                    : e.control == SDL_CONTROLLER_AXIS_TRIGGERRIGHT ? 1
                                                                    : -1;
      if (t < 0) continue;
      const bool down = trigger_pressed(scaled_axis(4 + static_cast<std::size_t>(t), e.value));
      // Axis events stream in while a trigger moves, but only crossing the middle is an edge: raw
      // 20000 presses, 22000 changes nothing, 10000 releases. The new state is stored even when
      // the pad has no slot.
      if (down == pad->trigger_down[static_cast<std::size_t>(t)]) continue;
      pad->trigger_down[static_cast<std::size_t>(t)] = down;
      if (slot) edge(*slot, t == 0 ? PadButton::LeftTrigger : PadButton::RightTrigger, down);
      continue;
    }
    const auto button = pad_button_of(e.control);
    if (!button || !slot) continue;
    edge(*slot, *button, e.kind == PadEvent::Kind::ButtonDown);
  }

  // The held state is read from the device, not summed from events. A button pressed and released
  // between two polls therefore shows up in both edge sets but not as held.
  for (std::size_t s = 0; s < PAD_SLOT_COUNT; ++s) {
    PadState& state = pad_state_mut(raw, s);
    const PadLayer::Pad* pad = nullptr;
    if (pads.slots[s])
      for (const PadLayer::Pad& p : layer.pads)
        if (p.identity == *pads.slots[s]) {
          pad = &p;
          break;
        }
    if (!pad) {
      // A full reset drops held buttons and axis values of a missing pad, and empties the name so
      // that the next pad in this slot can set its own.
      state = PadState{};
      continue;
    }
    state.connected = true;
    if (state.name.empty()) state.name = pad->name;
    for (std::size_t a = 0; a < PAD_AXIS_COUNT; ++a)
      state.axes[a] = scaled_axis(a, SDL_GameControllerGetAxis(pad->controller, kLayerAxis[a]));
    state.buttons.clear();
    for (std::size_t b = 0; b < PAD_BUTTON_COUNT; ++b) {
      // The buttons without a layer code are the two triggers. They are judged by the axes stored
      // just above, so the axis loop must run first.
      const bool held = kLayerButton[b] >= 0
                            ? SDL_GameControllerGetButton(pad->controller,
                                                          static_cast<SDL_GameControllerButton>(kLayerButton[b])) != 0
                        : b == static_cast<std::size_t>(PadButton::LeftTrigger)
                            ? trigger_pressed(state.axes[static_cast<std::size_t>(PadAxis::LeftZ)])
                            : trigger_pressed(state.axes[static_cast<std::size_t>(PadAxis::RightZ)]);
      if (held) state.buttons.insert(static_cast<std::uint8_t>(b));
    }
  }
}

}  // namespace vexmora_input
