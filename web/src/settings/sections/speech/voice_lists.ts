// The voices the Speech section offers, in the order shown.
export interface VoiceOption {
  id: string;
  label: string;
}

export const CLOUD_VOICES: readonly VoiceOption[] = [
  { id: "Wise_Woman", label: "Wise Woman, default" },
  { id: "Calm_Woman", label: "Calm Woman" },
  { id: "Lively_Girl", label: "Lively Girl" },
  { id: "Lovely_Girl", label: "Lovely Girl" },
  { id: "Sweet_Girl_2", label: "Sweet Girl" },
  { id: "Friendly_Person", label: "Friendly Person" },
  { id: "Deep_Voice_Man", label: "Deep Voice Man" },
  { id: "Casual_Guy", label: "Casual Guy" },
  { id: "Patient_Man", label: "Patient Man" },
  { id: "Determined_Man", label: "Determined Man" },
  { id: "Elegant_Man", label: "Elegant Man" },
  { id: "Young_Knight", label: "Young Knight" },
];

export const LOCAL_VOICES: readonly VoiceOption[] = [
  { id: "en_US-lessac-medium", label: "Lessac, US, neutral" },
  { id: "en_US-amy-medium", label: "Amy, US, female" },
  { id: "en_US-ryan-high", label: "Ryan, US, male (high)" },
  { id: "en_US-hfc_female-medium", label: "HFC, US, female" },
  { id: "en_GB-alba-medium", label: "Alba, UK, female" },
  { id: "en_GB-northern_english_male-medium", label: "Northern, UK, male" },
];
