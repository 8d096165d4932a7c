// The header's cloud switch and the cloud gate it opens.
import { fillSlot } from "../app/shell/slots";
import { CloudSwitch } from "./CloudSwitch";

fillSlot("cloudSwitch", CloudSwitch);
