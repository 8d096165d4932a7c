declare const __VELTO_HOSTS__: {
  maker: { site: string; cloudWorker: string; hostedDb: string; hostedDbPublishableKey: string };
  directFetchHosts: string[];
  directFetchSuffixes: string[];
};
