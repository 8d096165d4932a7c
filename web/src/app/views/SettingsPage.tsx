// The Settings view's lazily loaded chunk.
import { SettingsPage } from "../../settings/SettingsPage";

export default SettingsPage;
