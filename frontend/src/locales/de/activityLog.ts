export default {
  title: "Aktivitätsprotokoll"
};
