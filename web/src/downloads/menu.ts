// Puts the downloads menu into the header.
import { fillSlot } from "../app/shell/slots";
import { DownloadsMenu } from "./DownloadsMenu";

fillSlot("downloadsMenu", DownloadsMenu);
