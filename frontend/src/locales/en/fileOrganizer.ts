export default {
  title: "File Organizer"
};
