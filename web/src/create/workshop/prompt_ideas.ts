// Prompt ideas of the preset workshop: a label and the text it appends.

export type PromptIdea = readonly [label: string, text: string];

const IMAGE_IDEAS: Readonly<Record<string, readonly PromptIdea[]>> = {
  Horror: [
    ["Found footage", "photorealistic, handheld camcorder footage from 1998, VHS grain and tracking lines, a motionless figure at the far end of a hallway, flashlight the only light"],
    ["Phone POV at night", "shot on a phone at night, harsh flash, deep black background, something half visible at the edge of the frame"],
    ["Doorbell camera", "doorbell camera still, fisheye lens, infrared black and white, timestamp overlay, a figure too close to the door"],
    ["Clinical close-up", "clinical close-up under cold fluorescent light, sterile tiles, shallow depth of field, unsettling detail"],
    ["Abandoned ward", "abandoned hospital ward, peeling paint, overturned beds, dust in a single shaft of light"],
    ["Trail camera", "trail camera photo at night, infrared glow, motion blur, eyes reflecting between the trees"],
    ["Basement", "damp basement lit by one bare bulb, long shadows, stairs disappearing into darkness"],
    ["Under the water", "murky underwater shot, green light from above, floating particles, a pale shape below"],
    ["The morning after", "grey morning light through torn curtains, an empty room that was clearly not empty last night"],
    ["Handmade mask", "a crude handmade mask of cloth and string, close portrait, natural light, unsettling stillness"],
  ],
  Character: [
    ["Phone POV", "shot on a phone, casual framing, natural skin texture, everyday background"],
    ["Golden hour", "warm golden hour sunlight, soft rim light, long shadows, gentle lens flare"],
    ["Neon alley", "narrow alley lit by pink and blue neon signs, wet pavement reflections, night"],
    ["Film noir", "black and white film noir, hard key light through blinds, deep shadows, smoke"],
    ["Lamp light", "lit by a single warm table lamp, dark room, soft falloff, intimate mood"],
    ["Studio beauty", "studio beauty lighting, softbox from above, clean seamless backdrop, crisp detail"],
    ["Rain on glass", "seen through a rain-streaked window, blurred city lights behind, melancholy"],
    ["Backstage mirror", "backstage dressing room mirror framed by bulbs, candid moment, warm light"],
    ["Rooftop summer", "city rooftop on a summer evening, skyline behind, relaxed pose, warm haze"],
    ["Monochrome 35mm", "monochrome 35mm film photograph, visible grain, natural contrast"],
  ],
  Product: [
    ["Studio white", "product on a seamless white background, soft even studio light, gentle shadow"],
    ["Marble and shadow", "on polished marble with a hard sunlit shadow, minimal composition"],
    ["Kitchen counter", "on a bright kitchen counter in morning light, everyday lifestyle setting"],
    ["Outdoors in use", "being used outdoors, natural daylight, shallow depth of field"],
    ["Water and splash", "frozen splash of water around the product, high speed flash, dark background"],
    ["Neon gradient", "on a glossy surface with a pink to blue neon gradient behind it"],
    ["Wooden desk", "on a warm wooden desk beside a notebook and a coffee cup, soft window light"],
    ["In the hand", "held in a hand, close-up, natural skin tones, blurred background"],
    ["Macro texture", "extreme macro of the product's surface texture, raking light"],
    ["On the shelf", "on a tidy retail shelf among similar items, clean store lighting"],
  ],
  Video: [
    ["Phone POV", "handheld phone footage, natural movement, casual framing"],
    ["Slow push in", "a slow steady push in toward the subject, locked horizon, cinematic, shallow depth of field"],
    ["Handheld follow", "handheld camera following the subject from behind, slight shake, close distance"],
    ["Orbit", "the camera slowly orbits around the subject, smooth and steady"],
    ["Locked off", "locked-off tripod shot, no camera movement, only the subject moves"],
    ["Drone pull back", "drone shot pulling back and rising to reveal the surroundings"],
    ["Rack focus", "rack focus from the foreground to the subject, shallow depth of field"],
    ["Low angle", "low angle shot looking up at the subject, dramatic sky"],
    ["Night drive", "night drive, street lights sliding across the windshield, city glow"],
    ["Golden hour walk", "walking at golden hour, warm backlight, gentle tracking shot"],
  ],
};

const MOTION_IDEAS: readonly PromptIdea[] = [
  ["Looks into camera", "slowly turns and looks straight into the camera"],
  ["Opens mouth, sings", "opens the mouth and sings, natural lip and throat movement"],
  ["Speaks", "speaks calmly to the camera with natural lip movement and small gestures"],
  ["Breathes and blinks", "breathes gently and blinks, subtle natural movement, otherwise still"],
  ["Steps forward", "takes a slow step toward the camera"],
  ["Wind", "wind moves the hair and clothes, leaves drift past"],
  ["Slow push in", "a slow steady push in toward the subject, locked horizon, cinematic, shallow depth of field"],
  ["Handheld follow", "handheld camera following the subject, slight natural shake"],
  ["Orbit", "the camera slowly orbits around the subject"],
  ["Locked off", "locked-off tripod shot, only the subject moves"],
];

const SOUND_IDEAS: readonly PromptIdea[] = [
  ["Room tone", "quiet room tone, distant traffic, a clock ticking somewhere off screen"],
  ["Footsteps", "footsteps on a wooden floor, close and clear"],
  ["Wind and trees", "wind moving through trees, leaves rustling, distant birds"],
  ["Breathing", "slow close breathing, quiet room"],
  ["City street", "busy city street, cars passing, distant voices"],
  ["Rain on glass", "rain tapping on a window, soft thunder far away"],
  ["Machinery", "low hum of machinery, metallic clanks"],
  ["Crowd", "murmur of a crowd in a large hall"],
  ["Water", "gentle water lapping against a shore"],
  ["Silence and one sound", "near silence, then one sharp sound close by"],
];

const EDIT_IDEAS: readonly PromptIdea[] = [
  ["Marble surface", "place it on polished marble in hard directional sunlight with a long sharp shadow"],
  ["Kitchen morning", "place it on a kitchen counter in soft morning light"],
  ["Outdoors", "place it outdoors on a stone path in natural daylight"],
  ["Dark and glossy", "place it on a dark glossy surface with a soft reflection and rim light"],
  ["Wooden desk", "place it on a warm wooden desk with soft window light"],
  ["Retail shelf", "place it on a clean retail shelf with store lighting"],
  ["Studio white", "place it on a seamless white studio background with a soft shadow"],
  ["Concrete and shadow", "place it on raw concrete with hard shadows from a window"],
  ["Held in a hand", "show it held in a hand, close-up, blurred background"],
  ["Rain", "place it outdoors in the rain, droplets on the surface, moody light"],
];

/** The ideas a step offers, from its role (and the preset's category for images). */
export function promptIdeas(role: string, category: string): readonly PromptIdea[] {
  if (role === "image") return IMAGE_IDEAS[category] ?? IMAGE_IDEAS.Character;
  if (role === "animate" || role === "extend") return MOTION_IDEAS;
  if (role === "soundtrack") return SOUND_IDEAS;
  if (role === "edit") return EDIT_IDEAS;
  return [];
}

export function withIdea(prompt: string, idea: string): string {
  return prompt.trim() ? `${prompt}, ${idea}` : idea;
}
