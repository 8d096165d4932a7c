// The "Hardware (GPU picker)" section; on a Mac the "Hardware" summary.
export function HardwareSection(_props: { mac: boolean }) {
  return null;
}
