declare const __VELTO_HOSTS__: {
  maker: { site: string; cloudWorker: string; hostedDb: string };
  directFetchHosts: string[];
  directFetchSuffixes: string[];
};
