// The "Hardware (GPU picker)" section; on a Mac the "Hardware" summary.
import { GpuPicker } from "../gpu_picker";
import { MacHardwareSummary } from "../mac_hardware";

export function HardwareSection({ mac }: { mac: boolean }) {
  return mac ? <MacHardwareSummary /> : <GpuPicker />;
}
