// The outside tool servers' store, as the tool layer names it; it lives with
// the MCP client.
export { useMcpStore as mcpStore, MCP_SERVERS_KEY, type McpServerEntry, type McpStoreState } from "../mcp/mcp_store";
