export default {
  title: "Infos disque"
};
